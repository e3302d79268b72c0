// Every exit status and fixed message of duskctl, each with when it happens.
#pragma once

// A completed run (also after a failed sleep request), -h and -v.
inline constexpr int kExitOk = 0;
// An unrecognised option, a device that cannot be opened, a version that cannot be determined.
inline constexpr int kExitFailure = 1;

// -v: first line of the banner, then a neutral notice.
inline constexpr const char* kVersionBanner =
    "duskctl version 2.0\n"
    "Power controller tool for this board.\n";
// -h: the usage text; %s is the program name.
inline constexpr const char* kUsage =
    "Usage is: %s [options] <duration>\n"
    "Options are:\n"
    "  -c,      --clear             Clear AVR status\n"
    "  -d,      --debug             Display debug info\n"
    "  -v,      --version           Display the version number and exit\n"
    "  -h,      --help              Display this information\n"
    "\n";
// -c, before the clear request goes out.
inline constexpr const char* kClearing = "Clearing AVR status...\n";
// stderr: a rejected option whose character is printable.
inline constexpr const char* kUnknownOption = "Unknown option '-%c'.\n";
// stderr: a rejected option with a non-printable character or an unknown long name.
inline constexpr const char* kUnknownOptionCode = "Unknown option character '\\x%x'.\n";
// stderr: both status queries failed to go out.
inline constexpr const char* kVersionCheckFailure = "duskctl AVR version check failure.\n";
// -d with a duration: just before the sleep request.
inline constexpr const char* kEnteringSleep = "Entering avr sleep mode for %d seconds\n";
// stderr: the board still runs a second after the sleep request.
inline constexpr const char* kSleepFailure = "duskctl error: sleep mode failure\n";
// stderr: the state file's lock was held past the wait or is not a lock this run may trust;
// the state file is left as it was and the run still ends normally. %s: the lock file, the
// error (EAGAIN when held, EPERM when refused).
inline constexpr const char* kStateLockFailure = "duskctl error: state file not written, lock %s : %s\n";
// Every run that reaches its end: the status word.
inline constexpr const char* kStatusLine = "AVR status : %d\n";

// The state file and its folder.
inline constexpr const char* kStateDir = "/var/lib/avr";
inline constexpr const char* kStateFile = "/var/lib/avr/status";
inline constexpr const char* kStateLock = "/var/lib/avr/.lock";
