// The owner of the test programs' precompiled header: a program that does nothing.
int main() {
    return 0;
}
