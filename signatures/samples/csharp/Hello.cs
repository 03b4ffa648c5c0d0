// A console assembly: mcs writes the entry-point stub that jumps to the CLR's loader.
public static class Hello {
    public static void Main() {
        System.Console.WriteLine("hello");
    }
}
