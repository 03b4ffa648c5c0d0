// A Rust DLL (cdylib): its entry point is the MinGW-w64 run-time's DLL start-up.
#[no_mangle]
pub extern "C" fn answer() -> i32 {
    42
}
