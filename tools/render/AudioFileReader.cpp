#include "AudioFileReader.h"

#include "ParameterText.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VESKA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKA_LEAK_CHECKED 1
#endif
#endif

#ifdef VESKA_LEAK_CHECKED
// libsndfile 1.2.0 leaves the vorbis_info of an Ogg stream whose headers it then refuses (a cut or
// damaged file): some 5.7 kB once per refused file, inside a library the system provides. The leak
// checker would fail the sanitized tool's exit after such a refusal, and stop the fuzz target there.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\n";
}

// The list of suppressions used would add lines to the tool's one-line errors.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
#endif

namespace
{
constexpr sf_count_t kScanFrames = 4096;

class FileBytes final : public AudioBytes
{
public:
    FileBytes(int fdIn, std::int64_t sizeIn)
        : fd(fdIn)
        , bytes(sizeIn)
    {
    }
    ~FileBytes() override { ::close(fd); }

    [[nodiscard]] std::int64_t size() const override { return bytes; }

    std::int64_t readAt(void* destination, std::int64_t numBytes, std::int64_t position) override
    {
        std::int64_t done = 0;
        while (done < numBytes)
        {
            const auto n = ::pread(fd, static_cast<char*>(destination) + done, size_t(numBytes - done),
                                   off_t(position + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }

private:
    int fd;
    std::int64_t bytes;
};

class MemoryBytes final : public AudioBytes
{
public:
    MemoryBytes(const void* dataIn, size_t sizeIn)
        : data(static_cast<const char*>(dataIn))
        , bytes(std::int64_t(sizeIn))
    {
    }

    [[nodiscard]] std::int64_t size() const override { return bytes; }

    std::int64_t readAt(void* destination, std::int64_t numBytes, std::int64_t position) override
    {
        if (position < 0 || position >= bytes)
            return 0;
        const auto n = std::min(numBytes, bytes - position);
        std::memcpy(destination, data + position, size_t(n));
        return n;
    }

private:
    const char* data;
    std::int64_t bytes;
};

/** The cursor libsndfile's virtual I/O moves over the bytes. */
struct Cursor
{
    AudioBytes* bytes = nullptr;
    sf_count_t position = 0;
};

sf_count_t cursorLength(void* user)
{
    return static_cast<Cursor*>(user)->bytes->size();
}

sf_count_t cursorSeek(sf_count_t offset, int whence, void* user)
{
    auto& cursor = *static_cast<Cursor*>(user);
    const sf_count_t base = whence == SEEK_CUR   ? cursor.position
                            : whence == SEEK_END ? cursor.bytes->size()
                                                 : 0;
    // Offsets from a damaged header may be anything; a position outside the file reads nothing.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    cursor.position = base + offset;
    return cursor.position;
}

sf_count_t cursorRead(void* destination, sf_count_t count, void* user)
{
    auto& cursor = *static_cast<Cursor*>(user);
    if (count <= 0)
        return 0;
    const auto n = cursor.bytes->readAt(destination, count, cursor.position);
    if (n < 0)
        return 0;
    cursor.position += n;
    return n;
}

sf_count_t cursorWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t cursorTell(void* user)
{
    return static_cast<Cursor*>(user)->position;
}

/** The first bytes of the containers veska-render takes. Checked before libsndfile sees the file: its
    MPEG probe takes stray bytes for a stream and has libmpg123 print notes of its own on stderr. */
bool hasAcceptedSignature(AudioBytes& bytes)
{
    char head[12] = {};
    if (bytes.readAt(head, sizeof(head), 0) != std::int64_t(sizeof(head)))
        return false;
    const auto is = [&](const char* text, size_t at = 0) { return std::memcmp(head + at, text, 4) == 0; };
    return ((is("RIFF") || is("RIFX") || is("RF64") || is("BW64")) && is("WAVE", 8))
           || (is("FORM") && (is("AIFF", 8) || is("AIFC", 8))) || is("riff") // Sony Wave64's GUID
           || is("fLaC") || is("OggS") || is("caff");
}

/** The containers veska-render takes, as libsndfile names what it opened. */
bool isAcceptedContainer(int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
        case SF_FORMAT_CAF:
            return true;
        default:
            return false;
    }
}

/** libsndfile trims a data chunk longer than the file to the file and says so in its log only:
    "data : 9600 (should be 1956)", " SSND : ... (should be ...)", or a frame count in an AIFF COMM or
    an RF64 ds64 chunk that the sound data does not hold. 0 and 0xFFFFFFFF are the sizes a streaming
    writer leaves, not damage. The log quotes bytes of the file, so it is read as bytes, not as text:
    JUCE's UTF-8 reading runs past the end of malformed sequences. */
bool logSaysTruncated(const std::string& log)
{
    size_t start = 0;
    while (start < log.size())
    {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        line.erase(0, line.find_first_not_of("* \t"));
        if (line.rfind("Frame count read from 'COMM' chunk", 0) == 0
            || line.find("does not match value from 'ds64'") != std::string::npos)
            return true;
        if ((line.rfind("data :", 0) != 0 && line.rfind("SSND :", 0) != 0)
            || line.find("(should be") == std::string::npos)
            continue;
        const auto claimed = line.substr(6, line.find(" (should be") - 6);
        if (claimed.find_first_not_of(' ') == std::string::npos)
            continue;
        const auto value = claimed.substr(claimed.find_first_not_of(' '));
        if (value != "0" && value != "4294967295")
            return true;
    }
    return false;
}
} // namespace

struct AudioFileReader::Handle
{
    explicit Handle(AudioBytes& bytes)
    {
        cursor.bytes = &bytes;
        SF_VIRTUAL_IO io{ cursorLength, cursorSeek, cursorRead, cursorWrite, cursorTell };
        file = sf_open_virtual(&io, SFM_READ, &info, &cursor);
    }
    ~Handle()
    {
        if (file != nullptr)
            sf_close(file);
    }

    Cursor cursor;
    SF_INFO info{};
    SNDFILE* file = nullptr;
};

std::unique_ptr<AudioBytes> openRegularFile(const juce::File& file, const juce::String& description)
{
    // Not blocking: opening a FIFO for reading waits for a writer that may never come.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw UsageError(description + " cannot be opened: " + juce::String(std::strerror(errno)));
    struct stat facts
    {
    };
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode))
    {
        ::close(fd);
        throw UsageError(description + " is not a regular file (a pipe or a device cannot be rendered)");
    }
    return std::make_unique<FileBytes>(fd, std::int64_t(facts.st_size));
}

std::unique_ptr<AudioBytes> memoryBytes(const void* data, size_t size)
{
    return std::make_unique<MemoryBytes>(data, size);
}

AudioFileReader::AudioFileReader(std::unique_ptr<AudioBytes> bytes, const juce::String& description)
    : source(std::move(bytes))
{
    if (!hasAcceptedSignature(*source))
        throw UsageError(description
                         + " is not an audio file veska-render can read (WAV, RF64, AIFF, FLAC, Ogg, CAF)");
    handle = std::make_unique<Handle>(*source);
    if (handle->file == nullptr || !isAcceptedContainer(handle->info.format))
        throw UsageError(description
                         + " is not an audio file veska-render can read (WAV, RF64, AIFF, FLAC, Ogg, CAF)"
                         + (handle->file == nullptr ? ": " + juce::String(sf_strerror(nullptr)).trimEnd()
                                                    : juce::String()));
    const auto& info = handle->info;
    if (info.channels < 1 || info.channels > 2)
        throw UsageError(description + " has " + juce::String(info.channels)
                         + " channels; give a mono or stereo file");
    if (info.samplerate < kMinFileRate || info.samplerate > kMaxFileRate)
        throw UsageError(description + " declares a sample rate of " + juce::String(info.samplerate)
                         + " Hz; audio files run at " + juce::String(kMinFileRate) + ".."
                         + juce::String(kMaxFileRate) + " Hz");
    numChannels = info.channels;
    rate = double(info.samplerate);
    declared = std::max<std::int64_t>(0, info.frames);

    scanWholeFile(description);
    if (frames <= 0)
        throw UsageError(description + " holds no audio");

    // Read again from the start: a damaged file may not seek, but it opens the same way twice.
    handle = std::make_unique<Handle>(*source);
    if (handle->file == nullptr)
        throw UsageError(description + " cannot be read a second time");
}

AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::scanWholeFile(const juce::String& description)
{
    interleaved.resize(size_t(kScanFrames) * size_t(numChannels));
    // A day of audio at the file's rate: enough for any recording, and a bound on the run.
    const std::int64_t maxFrames = std::int64_t(rate) * 24 * 3600;
    for (;;)
    {
        const auto n = sf_readf_float(handle->file, interleaved.data(), kScanFrames);
        if (n <= 0)
            break;
        for (size_t i = 0; i < size_t(n) * size_t(numChannels); ++i)
            if (!(std::abs(interleaved[i]) <= kMaxFileSampleMagnitude))
            {
                const float value = interleaved[i];
                throw UsageError(description + " holds a sample of " + juce::String(value)
                                 + (std::isfinite(value) ? ", far beyond full scale" : "")
                                 + ": its data is not audio as its header labels it");
            }
        frames += n;
        if (frames > maxFrames)
            throw UsageError(description + " lasts more than 24 hours");
    }
    char log[8192] = {};
    sf_command(handle->file, SFC_GET_LOG_INFO, log, sizeof(log) - 1);
    truncated = frames < declared || logSaysTruncated(std::string(log, strnlen(log, sizeof(log))));
}

void AudioFileReader::read(float* const* destinations, int numFrames)
{
    const int wanted = int(std::clamp<std::int64_t>(frames - position, 0, numFrames));
    interleaved.resize(size_t(std::max(wanted, 1)) * size_t(numChannels));
    const int got =
        wanted > 0 ? int(std::max<sf_count_t>(0, sf_readf_float(handle->file, interleaved.data(), wanted)))
                   : 0;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        float* out = destinations[channel];
        for (int i = 0; i < got; ++i)
        {
            // The same values the scan passed; a second decoding that differs reads as silence.
            const float value = interleaved[size_t(i) * size_t(numChannels) + size_t(channel)];
            out[i] = std::abs(value) <= kMaxFileSampleMagnitude ? value : 0.0f;
        }
        std::fill(out + got, out + numFrames, 0.0f);
    }
    position += numFrames;
}
