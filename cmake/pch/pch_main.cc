// The executable that carries the precompiled common headers for executables.
int main() { return 0; }
