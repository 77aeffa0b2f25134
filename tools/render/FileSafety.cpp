#include "FileSafety.h"

#include "ParameterText.h"
#include "Renderer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kPollMilliseconds = 200; // how soon a signal that lands just before poll() is seen

juce::String errorText(int error)
{
    return juce::String(std::strerror(error));
}

/** A name in the target's folder nobody uses yet: the target's, hidden, with a random part. */
juce::File hiddenSibling(const juce::File& target)
{
    const auto suffix = juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
    return target.getSiblingFile("." + target.getFileName() + "." + suffix + ".part");
}
} // namespace

juce::MemoryBlock readBoundedInput(const juce::File& file, std::int64_t maxBytes,
                                   const juce::String& description)
{
    // Not blocking: opening a FIFO for reading would wait for a writer, deaf to every signal.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw UsageError(description + " cannot be opened: " + errorText(errno));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{ fd };

    const auto tooLarge = [&]
    { return UsageError(description + " is too large (more than " + juce::String(maxBytes) + " bytes)"); };
    struct stat facts
    {
    };
    if (::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size > maxBytes)
        throw tooLarge();

    juce::MemoryBlock data;
    std::int64_t got = 0;
    char chunk[65536];
    for (;;)
    {
        if (renderInterrupted != 0)
            throw RenderFailure("interrupted; nothing was written");
        pollfd waiting{ fd, POLLIN, 0 };
        const int ready = ::poll(&waiting, 1, kPollMilliseconds);
        if (ready < 0 && errno != EINTR)
            throw UsageError(description + " cannot be read: " + errorText(errno));
        if (ready <= 0)
            continue;
        // One byte more than allowed tells a stream that is too long from one that fits exactly.
        const auto wanted = size_t(std::min<std::int64_t>(sizeof(chunk), maxBytes + 1 - got));
        const auto n = ::read(fd, chunk, wanted);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            throw UsageError(description + " cannot be read: " + errorText(errno));
        if (n == 0)
            break; // the end of a file, or every writer of a pipe gone
        data.append(chunk, size_t(n));
        got += n;
        if (got > maxBytes)
            throw tooLarge();
    }
    return data;
}

//==============================================================================
class StagedFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream(StagedFile& ownerIn)
        : owner(ownerIn)
        , position(ownerIn.end)
    {
    }

    void flush() override {}

    bool setPosition(juce::int64 newPosition) override
    {
        position = std::max<juce::int64>(0, newPosition);
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write(const void* data, size_t numBytes) override
    {
        owner.writeAt(data, numBytes, position);
        position += juce::int64(numBytes);
        return owner.writeError == 0;
    }

private:
    StagedFile& owner;
    juce::int64 position;
};

StagedFile::StagedFile(const juce::File& targetIn, const juce::String& shownTargetName)
    : target(targetIn)
    , shownName(shownTargetName)
{
    const auto folder = target.getParentDirectory().getFullPathName();
    fd = ::open(folder.toRawUTF8(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // File systems without unnamed files answer with one of these; a hidden named file stands in.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
        {
            namedStandIn = hiddenSibling(target);
            fd = ::open(namedStandIn.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                        0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0)
            namedStandIn = juce::File();
    }
    if (fd < 0)
        throw RenderFailure("cannot write in the folder of " + shownName + ": " + errorText(errno));
}

StagedFile::~StagedFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!committed && namedStandIn != juce::File())
        ::unlink(namedStandIn.getFullPathName().toRawUTF8());
}

std::unique_ptr<juce::OutputStream> StagedFile::createStream()
{
    return std::make_unique<Stream>(*this);
}

void StagedFile::append(const void* data, size_t numBytes)
{
    writeAt(data, numBytes, end);
}

void StagedFile::writeAt(const void* data, size_t numBytes, std::int64_t position)
{
    if (writeError != 0)
        return;
    size_t done = 0;
    while (done < numBytes)
    {
        const auto n = ::pwrite(fd, static_cast<const char*>(data) + done, numBytes - done,
                                off_t(position) + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            writeError = n < 0 ? errno : ENOSPC;
            return;
        }
        done += size_t(n);
    }
    end = std::max(end, position + std::int64_t(numBytes));
}

juce::String StagedFile::failure(const juce::String& what, int error) const
{
    return what + " " + shownName + " failed: " + errorText(error);
}

void StagedFile::throwIfWriteFailed() const
{
    if (writeError != 0)
        throw RenderFailure(failure("writing", writeError));
}

void StagedFile::finish()
{
    throwIfWriteFailed();
    // A write the kernel took can still fail on its way to the disk (full, quota, network folder).
    if (::fsync(fd) != 0 && errno != EINVAL)
        throw RenderFailure(failure("writing", errno));
    struct stat facts
    {
    };
    if (::fstat(fd, &facts) != 0 || facts.st_size != end)
        throw RenderFailure(failure("writing", EIO));
}

void StagedFile::name(bool replace)
{
    const auto targetPath = target.getFullPathName().toStdString();
    const auto appeared = [&]
    {
        return RenderFailure(shownName
                             + " was created by another program while rendering; it is kept (add --force "
                               "to replace it)");
    };

    if (namedStandIn != juce::File())
    {
        const int closed = ::close(std::exchange(fd, -1));
        if (closed != 0)
            throw RenderFailure(failure("writing", errno));
        const auto standIn = namedStandIn.getFullPathName().toStdString();
        int moved =
            replace ? std::rename(standIn.c_str(), targetPath.c_str())
                    : ::renameat2(AT_FDCWD, standIn.c_str(), AT_FDCWD, targetPath.c_str(), RENAME_NOREPLACE);
        // Without a no-replace rename, a hard link is made only where no file is.
        if (!replace && moved != 0 && errno == EINVAL)
        {
            moved = ::link(standIn.c_str(), targetPath.c_str());
            if (moved == 0)
                ::unlink(standIn.c_str());
        }
        if (moved != 0 && errno == EEXIST)
            throw appeared();
        if (moved != 0)
            throw RenderFailure(failure("moving the new file to", errno));
        committed = true;
        return;
    }

    // An unnamed file gets its name by a link: made only where no file is, or under a hidden name
    // first when it replaces one, then renamed over it in one step.
    const auto linkTo = [&](const std::string& path)
    {
        const auto self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT) // without /proc, the call that needs CAP_DAC_READ_SEARCH
            return errno;
        return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    };
    if (!replace)
    {
        const int error = linkTo(targetPath);
        if (error == EEXIST)
            throw appeared();
        if (error != 0)
            throw RenderFailure(failure("naming", error));
    }
    else
    {
        std::string hidden;
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt)
        {
            hidden = hiddenSibling(target).getFullPathName().toStdString();
            error = linkTo(hidden);
        }
        if (error != 0)
            throw RenderFailure(failure("naming", error));
        if (std::rename(hidden.c_str(), targetPath.c_str()) != 0)
        {
            const int renameError = errno;
            ::unlink(hidden.c_str());
            throw RenderFailure(failure("naming", renameError));
        }
    }
    committed = true;
    // The data reached the disk with the fsync in finish(); a close that fails now is reported all the same.
    if (::close(std::exchange(fd, -1)) != 0)
    {
        const int error = errno;
        if (!replace)
            ::unlink(targetPath.c_str());
        throw RenderFailure(failure("writing", error));
    }
}
