// enumerate: walks the user and group databases the way ftpnames does and does nothing else,
// the yardstick for the benchmark's CPU-time ratio.
#include <grp.h>
#include <pwd.h>

int main() {
    unsigned long entries = 0;
    while (getpwent()) ++entries;
    while (getgrent()) ++entries;
    return entries == 0 ? 1 : 0;  // uses the count, so the loops stay
}
