// The precompiled test headers are made with the flags of a test binary,
// so they have a (trivial) program of their own.
int main() { return 0; }
