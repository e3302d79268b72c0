// duskctl: reads the power controller's status, optionally puts the board to sleep, and records
// what it learnt in the state file.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "avr.h"
#include "format.h"
#include "messages.h"
#include "options.h"
#include "replace_file.h"
#include "standard_descriptors.h"

struct Options {
    int32_t debug;
    int32_t duration;
};
Options opts = {0, 0};

void printUsage(const char* argv0) {
    const char* slash = strrchr(argv0, '/');
    printText(STDOUT_FILENO, kUsage, slash ? slash + 1 : argv0);
}

int parseCommandLine(int argc, char** argv) {
    static const struct option longOptions[] = {
        {"debug", no_argument, nullptr, 'd'},
        {"clear", no_argument, nullptr, 'c'},
        {"version", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long's own diagnostic goes through stdio, and on an unbuffered stderr musl and
    // uClibc-ng write it in pieces: line-buffered it leaves in one write, as the program's own.
    static char optionDiagnostic[kMessageMost];
    setvbuf(stderr, optionDiagnostic, _IOLBF, sizeof optionDiagnostic);
    // Options act in command-line order: a -c before -d sends its clear request untraced.
    for (int option; (option = getopt_long(argc, argv, "dcvh", longOptions, nullptr)) != -1;) {
        switch (option) {
            case 'd':
                opts.debug = 1;
                avrSetDebug(1);
                break;
            case 'c':
                printFixed(STDOUT_FILENO, kClearing);
                avrClearStatus();
                break;
            case 'v':
                printFixed(STDOUT_FILENO, kVersionBanner);
                exit(kExitOk);
            case 'h':
                printUsage(argv[0]);
                exit(kExitOk);
            default:  // getopt_long has printed its own diagnostic, sent out before ours
                fflush(stderr);
                if (isPrintableOption(optopt))
                    printText(STDERR_FILENO, kUnknownOption, optopt);
                else
                    printText(STDERR_FILENO, kUnknownOptionCode, static_cast<unsigned>(optopt));
                exit(kExitFailure);
        }
    }
    int32_t seconds;
    if (optind < argc && parseDuration(argv[optind], &seconds)) opts.duration = seconds;
    return 0;
}

void saveStatusFile(int32_t version, int32_t status) {
    // Written beside the old file and renamed over it: a power cut never leaves it empty.
    FileReplacement file;
    if (replaceBegin(file, kStateFile, 0666) < 0) {
        if (file.lockNotTaken) printText(STDERR_FILENO, kStateLockFailure, kStateLock, strerror(errno));
        return;
    }
    char text[256];
    const int length = formatText(text, sizeof text, "version:%d\nstatus:%d\n", version, status);
    if (write(file.fd, text, static_cast<size_t>(length)) != length) {
        replaceAbandon(file);
        return;
    }
    replaceCommit(file);
}

int main(int argc, char** argv) {
    // Before any open: the line must not take the number of a closed output.
    if (!openClosedStandardDescriptors()) return kExitFailure;

    // A file-size limit fails the state file's write, not the run: the status is still reported
    // and the line put back.
    failWritesPastSizeLimit();

    // Options first; -c, -h and -v act here.
    parseCommandLine(argc, argv);

    // Open the line (saving its settings) or give up.
    if (avrOpen() < 0) return kExitFailure;

    // Status word; a silent controller leaves it at 0.
    int32_t status = 0;
    avrReadStatus(&status);

    // Version, from the answer above or a second query if that one failed to go out.
    const int version = avrVersion();
    if (version < 0) {
        printFixed(STDERR_FILENO, kVersionCheckFailure);
        avrClose();
        return kExitFailure;
    }

    // Sleep request; the board should stop within a second.
    if (opts.duration > 0) {
        if (opts.debug) printText(STDOUT_FILENO, kEnteringSleep, opts.duration);
        avrSleep(opts.duration);
        sleep(1);
        printFixed(STDERR_FILENO, kSleepFailure);
    }

    // Record and report what was learnt.
    mkdir(kStateDir, 0777);
    saveStatusFile(version, status);
    printText(STDOUT_FILENO, kStatusLine, status);

    // Put the line's settings back.
    avrClose();
    return kExitOk;
}
