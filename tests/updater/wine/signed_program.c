/* The program the code-signature tests sign in several ways
 * (tests/updater/CMakeLists.txt); it is only ever verified, never run. */
int main(void) { return 0; }
