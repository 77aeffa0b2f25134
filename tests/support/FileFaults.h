#pragma once

// Write failures made real for a test: a file size limit that fails writes as a full disk does, and
// a thread without root's right to ignore permissions, so that a read-only folder refuses it.

#include <algorithm>
#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_helpers
{
/** Files of this process may not grow beyond the limit: the kernel's RLIMIT_FSIZE, which fails a
    write with EFBIG just as a full disk fails it with ENOSPC. SIGXFSZ is ignored meanwhile. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = std::min(bytes, saved.rlim_max);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        applied = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool applied = false;

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
};

/** Takes away this thread's right to ignore file permissions, as root has it, so that a folder
    without write permission refuses writes as it does for every other user. */
class NoPermissionOverride
{
public:
    NoPermissionOverride()
    {
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        applied = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~NoPermissionOverride()
    {
        if (applied)
            syscall(SYS_capset, &header, saved);
    }
    bool applied = false;

private:
    __user_cap_header_struct header{ _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2]{};
};
} // namespace testing_helpers
