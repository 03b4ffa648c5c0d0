// A library assembly (-target:library).
public static class Library {
    public static int Answer() { return 42; }
}
