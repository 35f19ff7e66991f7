// A program that the dynamic loader refuses to start, as a launcher built against a library the
// player's machine lacks: its library is not on any search path at run time, so it ends with
// status 127 before main.
int qb_absent_library_answer();

int main()
{
    return qb_absent_library_answer() == 42 ? 0 : 1;
}
