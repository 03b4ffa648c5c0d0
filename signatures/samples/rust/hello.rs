// A Rust console program: windows-gnu links it against the MinGW-w64 run-time.
fn main() {
    println!("hello");
}
