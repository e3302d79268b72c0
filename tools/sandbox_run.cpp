// sandbox-run: runs a command in a private mount namespace with /var on a scratch folder and
// test files bound over fixed paths, such as the account databases.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "sandbox.h"

namespace {

const char* const kUsage =
    "usage: sandbox-run [--var DIR] [--bind SOURCE:TARGET]... [--fsize-limit BYTES]\n"
    "                   [--as-limit BYTES] [--]\n"
    "                   command [argument...]\n"
    "Runs command in a private mount namespace where DIR is /var and each SOURCE stands at\n"
    "its TARGET, which must exist. Nothing outside the namespace changes.\n"
    "  --fsize-limit BYTES  no file may grow past BYTES: a write past it raises SIGXFSZ,\n"
    "                       at its default action (death) unless the command ignores it\n"
    "  --as-limit BYTES     the command's address space is limited to BYTES, so that a\n"
    "                       large allocation fails with ENOMEM\n"
    "  --tmpfs TARGET:SIZE  an empty tmpfs of SIZE bytes (k, m, g allowed) over TARGET\n"
    "  --read-only PATH     PATH made read-only, after the mounts above\n";

// Exits with 125, the status this program uses for each of its own failures; once the exec
// succeeds, the exit status is the command's own. Standard error is unbuffered, so _exit loses
// none of the message.
[[noreturn]] void usage(const std::string& problem) {
    fprintf(stderr, "sandbox-run: %s\n%s", problem.c_str(), kUsage);
    _exit(125);
}

}  // namespace

int main(int argc, char** argv) {
    Sandbox sandbox;
    // -1 means no limit was asked for. Zero is a real limit, which is why the checks further down
    // use >= 0.
    long long fsizeLimit = -1;
    long long asLimit = -1;
    // Takes plain decimal bytes only: "4096" gives 4096, while "4k" stops at the k and is refused.
    // The empty check is needed because strtoll turns "" into 0 with end at the terminator, which
    // would pass as a limit of zero.
    auto size = [](const std::string& value) {
        char* end = nullptr;
        const long long bytes = strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || bytes < 0) usage("bad size " + value);
        return bytes;
    };
    int i = 1;
    // Stops at the first argument without a leading dash, so the command's own options are left
    // alone.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        // From here on each option takes a value, and the next argument is used as it stands even
        // if it begins with a dash.
        if (i + 1 >= argc) usage(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--var") {
            sandbox.varDir = value;
        } else if (option == "--fsize-limit") {
            fsizeLimit = size(value);
        } else if (option == "--as-limit") {
            asLimit = size(value);
        } else if (option == "--bind" && value.find(':') != std::string::npos) {
            // Splits at the first colon, so "a:b:c" binds a over "b:c"; a source path cannot
            // contain a colon.
            const size_t colon = value.find(':');
            sandbox.binds.emplace_back(value.substr(0, colon), value.substr(colon + 1));
        } else if (option == "--tmpfs" && value.find(':') != std::string::npos) {
            // Splits at the last colon, since a size has none: "/x:y:4k" gives target "/x:y" and
            // size "4k".
            const size_t colon = value.rfind(':');
            sandbox.tmpfs.push_back({value.substr(0, colon), value.substr(colon + 1)});
        } else if (option == "--read-only") {
            sandbox.readOnly.push_back(value);
        } else {
            // Also reached by --bind or --tmpfs when the value has no colon.
            usage("unknown option " + option + " " + value);
        }
    }
    if (i >= argc) usage("no command given");

    // Comes before the limits, so that they do not constrain the mount setup.
    const std::string error = enterSandbox(sandbox);
    if (!error.empty()) {
        fprintf(stderr, "sandbox-run: %s\n", error.c_str());
        return 125;
    }
    if (fsizeLimit >= 0) {
        // SIGXFSZ at its default action, as a shell starts a program: ignoring it here would
        // pass on to the command across exec and hide a command that dies of it.
        const rlimit limit = {static_cast<rlim_t>(fsizeLimit), static_cast<rlim_t>(fsizeLimit)};
        if (signal(SIGXFSZ, SIG_DFL) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            fprintf(stderr, "sandbox-run: cannot limit the file size: %s\n", strerror(errno));
            return 125;
        }
    }
    if (asLimit >= 0) {
        const rlimit limit = {static_cast<rlim_t>(asLimit), static_cast<rlim_t>(asLimit)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            fprintf(stderr, "sandbox-run: cannot limit the address space: %s\n", strerror(errno));
            return 125;
        }
    }
    // Replaces this process, so the namespace and limits carry over to the command. A name without
    // a slash is looked up in PATH as the sandbox shows it.
    execvp(argv[i], argv + i);
    fprintf(stderr, "sandbox-run: cannot run %s: %s\n", argv[i], strerror(errno));
    return 125;
}
