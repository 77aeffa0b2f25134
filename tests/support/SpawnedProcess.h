#pragma once

// A child process for tests that run the built tools: started in a working folder of its own (the
// test process's folder stays as it is), its standard output and error read into one text while it
// runs, and every wait bounded, so a child that hangs fails the test with a message instead of
// holding it until CTest's timeout. POSIX only, like the tools.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_helpers
{
class SpawnedProcess
{
public:
    SpawnedProcess(const juce::StringArray& command, const juce::File& workingFolder)
        : commandLine(command.joinIntoString(" "))
    {
        // Close-on-exec, so that no other child inherits this one's pipe and holds its end open.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> words;
        for (const auto& word : command)
            words.push_back(word.toStdString());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.getFullPathName().toRawUTF8());
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        outputFd = fds[0];
    }

    ~SpawnedProcess()
    {
        if (pid > 0 && !ended)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (outputFd >= 0)
            close(outputFd);
    }

    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    [[nodiscard]] bool started() const { return pid > 0; }

    /** True once the child has ended; it is then reaped. */
    bool hasEnded()
    {
        if (!ended && pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }

    void signal(int number) const
    {
        if (pid > 0 && !ended)
            kill(pid, number);
    }

    /** Waits for the child to end and its output to close, reading the output meanwhile; returns the
        exit code, -1 for a child ended by a signal. A child still running at the deadline is killed,
        the test fails with the command and the output so far, and the result is -1. */
    int wait(double seconds = 120.0)
    {
        if (pid <= 0)
        {
            ADD_FAILURE() << "could not start " << commandLine;
            return -1;
        }
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        while (!hasEnded() || outputFd >= 0)
        {
            const double left = deadline - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0.0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                ended = true;
                output = juce::String::fromUTF8(bytes.data(), int(bytes.size()));
                ADD_FAILURE() << commandLine << " did not end within " << seconds << " s; its output:\n"
                              << output;
                return -1;
            }
            // Reading while it runs: a child whose output filled the pipe would wait for ever.
            readOutput(int(std::min(left, 20.0)));
        }
        output = juce::String::fromUTF8(bytes.data(), int(bytes.size()));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    juce::String output; // all of it once wait() returns

private:
    void readOutput(int milliseconds)
    {
        if (outputFd < 0)
        {
            // Output closed, child not yet reaped: it is on its way out.
            poll(nullptr, 0, milliseconds);
            return;
        }
        pollfd ready{ outputFd, POLLIN, 0 };
        if (poll(&ready, 1, milliseconds) <= 0)
            return;
        char buffer[65536];
        const auto n = read(outputFd, buffer, sizeof(buffer));
        if (n > 0)
            bytes.append(buffer, size_t(n)); // decoded at the end: a read may split a character
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        {
            close(outputFd);
            outputFd = -1;
        }
    }

    juce::String commandLine;
    std::string bytes;
    int outputFd = -1;
    int status = 0;
    bool ended = false;
};
} // namespace testing_helpers
