// Built with -target:winexe: a GUI-subsystem assembly; no window is needed to show its entry point.
public static class HelloGui {
    public static void Main() {
    }
}
