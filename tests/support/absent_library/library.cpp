// A shared library that the test program below links against and that is never installed.
int qb_absent_library_answer()
{
    return 42;
}
