/*
 * Keeps named presets as small XML files in one folder and carries them between disk and
 * processor. Reading goes through readFile, which takes bounded bytes, checks them as text, parses
 * them and decodes the name; list, find, save and rename all build on it. Writing goes through
 * Folder::write, which completes a hidden partial file and only then moves it to its final name.
 * The name inside a file identifies the preset, while the file name is only derived from it, so
 * the two can differ.
 */
#include "UserPresets.h"

#include "Parameters.h"
#include "PluginProcessor.h"
#include "SavedState.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace userpresets
{
namespace
{
constexpr const char* kNameAttribute = "name";
constexpr int kMaxStemLength = 48; // of a file name; the full name is inside the file

juce::String errorText(int error)
{
    return juce::String(std::strerror(error));
}

/** Characters that a name may not keep: controls, and the invisible ones that reorder or hide text. */
bool isControlOrFormat(juce::juce_wchar c) noexcept
{
    // In order: the C0 controls, DEL with the C1 controls, zero-width characters and direction
    // marks, line and paragraph separators with the bidirectional embeddings, the invisible
    // operators and isolates, and the byte order mark.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F)
           || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

} // namespace

juce::String encodeName(const juce::String& name)
{
    juce::String encoded;
    // Works on UTF-8 bytes, not characters, so one accented letter becomes several escapes: "A&é"
    // is written as "A%26%C3%A9".
    for (const char* p = name.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = static_cast<unsigned char>(*p);
        // The percent sign is itself escaped, so a '%' in encoded text can only start an escape
        // and decodeName needs no other rule to tell the two apart.
        if (byte >= 0x20 && byte < 0x7F && std::strchr("%&<>\"'", byte) == nullptr)
            encoded << static_cast<char>(byte);
        else
            encoded << "%"
                    << juce::String::toHexString(static_cast<int>(byte)).paddedLeft('0', 2).toUpperCase();
    }
    return encoded;
}

juce::String decodeName(const juce::String& encoded)
{
    // Bytes are gathered first and read as UTF-8 only at the end, because a multi-byte character
    // arrives as separate escapes.
    juce::MemoryOutputStream bytes;
    for (auto p = encoded.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c != '%')
        {
            bytes.writeByte(static_cast<char>(c)); // plain ASCII: the structure check let nothing else in
            continue;
        }
        // For "%C3" high is 12 and low is 3, giving byte 195. The second digit is looked at only
        // when the first is valid: in text that ends right after '%', p + 1 is the terminator,
        // which is no hex digit, and p + 2 would lie past the end.
        const int high = juce::CharacterFunctions::getHexDigitValue(*(p + 1));
        const int low = high < 0 ? -1 : juce::CharacterFunctions::getHexDigitValue(*(p + 2));
        if (low < 0)
            return {};
        bytes.writeByte(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own increment then steps past the last of them.
        p += 2;
    }
    if (bytes.getDataSize() == 0
        || !savedstate::isStrictUtf8(static_cast<const char*>(bytes.getData()), bytes.getDataSize()))
        return {};
    const auto name = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                             static_cast<int>(bytes.getDataSize()));
    // A name must already be in the form cleanName gives. An encoded name with a leading space, a
    // hidden character or too many characters is refused here instead of being silently altered.
    return cleanName(name) == name ? name : juce::String();
}

namespace
{
/** A file name's stem for a name: letters, digits, spaces, '-', '_' and brackets kept, everything
    else '_', so no path, dot, quote or character of another script reaches the file system. */
juce::String stemFor(const juce::String& name)
{
    juce::String stem;
    for (auto p = name.getCharPointer(); !p.isEmpty() && stem.length() < kMaxStemLength; ++p)
    {
        // Each character outside the kept set turns into one '_', so different names can share a
        // stem: "AC/DC" and "AC:DC" both give "AC_DC". freeFileFor resolves such clashes with a
        // number.
        const auto c = *p;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                          || c == ' ' || c == '-' || c == '_' || c == '(' || c == ')';
        stem << (kept ? c : static_cast<juce::juce_wchar>('_'));
    }
    // Trimmed after the cut, since cutting at kMaxStemLength can leave a space at the end.
    stem = stem.trim();
    return stem.isEmpty() ? juce::String("Preset") : stem;
}

/** A file name as a menu shows it: anything that a damaged or foreign name could hide behind goes. */
juce::String shownFileName(const juce::File& file)
{
    const auto stem = file.getFileNameWithoutExtension();
    juce::String shown;
    for (auto p = stem.getCharPointer(); !p.isEmpty(); ++p)
        if (!isControlOrFormat(*p))
            shown << *p;
    return shown.substring(0, kMaxNameLength);
}

/** The whole file, read without following a link or waiting on a pipe, and never more than
    kMaxFileBytes + 1 bytes of it. Sets problem instead when it cannot be used. */
juce::MemoryBlock readBounded(const juce::File& file, juce::String& problem)
{
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link, which the
    // message below picks out. O_NONBLOCK lets open return at once on a pipe without a writer, so
    // that the fstat check can turn it down.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        problem =
            errno == ELOOP ? "is a link, not a preset file" : "cannot be read (" + errorText(errno) + ")";
        return {};
    }
    juce::MemoryBlock data;
    struct stat facts
    {
    };
    // Asks about the open descriptor, not the path, so the file that is checked is the one that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode))
        problem = "is not a regular file";
    else if (facts.st_size > kMaxFileBytes)
        problem = "is too large to be a preset";
    else
    {
        // One byte more than allowed: if that last byte gets filled, the file is over the limit,
        // whatever size fstat reported.
        data.setSize(static_cast<size_t>(kMaxFileBytes) + 1);
        size_t got = 0;
        // read may deliver less than was asked for, so it is repeated until the buffer is full,
        // the file ends (0) or an error stops it. An interrupted call is simply tried again.
        while (got < data.getSize())
        {
            const auto n = ::read(fd, static_cast<char*>(data.getData()) + got, data.getSize() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                problem = "cannot be read (" + errorText(errno) + ")";
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // A file that grew while it was read is judged by what was read.
        if (got > static_cast<size_t>(kMaxFileBytes))
            problem = "is too large to be a preset";
        else if (got == 0 && problem.isEmpty())
            problem = "is empty";
        // Cuts the buffer to the bytes received. After a failure it may hold part of a file, so
        // callers must look at problem before using the data.
        data.setSize(got);
    }
    ::close(fd);
    return data;
}

/** The preset file's text: the declaration, the root with the name, one PARAM per parameter. */
juce::String presetText(const juce::String& name, const juce::ValueTree& state)
{
    juce::XmlElement root(savedstate::kStateType);
    root.setAttribute(kNameAttribute, encodeName(name));
    // Goes by the known parameter ids and not by the tree's children, so unknown children or
    // properties are not copied into the file. An id missing from state is left out.
    for (const char* id : paramid::all)
    {
        const auto param = state.getChildWithProperty("id", id);
        if (!param.hasType(savedstate::kParamType))
            continue;
        auto* element = root.createNewChildElement(savedstate::kParamType);
        element->setAttribute("id", id);
        element->setAttribute("value", param.getProperty("value").toString());
    }
    return root.toString();
}

/** Writes the whole of text to a new file and flushes it to the disk; the errno of the first
    failure, or 0. */
int writeNewFile(const juce::File& file, const juce::String& text)
{
    // O_EXCL makes this fail if anything already has the name, a link included, so an existing
    // file is never opened for writing here.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    const char* data = text.toRawUTF8();
    const size_t size = text.getNumBytesAsUTF8();
    int error = 0;
    for (size_t done = 0; done < size && error == 0;)
    {
        const auto n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without reporting an error is treated as a full disk;
        // otherwise the loop would never end.
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            done += static_cast<size_t>(n);
    }
    // A write the kernel took can still fail on its way to the disk.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    // Closed even after a failure so that the descriptor is not leaked, but an earlier error is
    // kept, as it is the one that explains what went wrong.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

/** Puts a finished file under its name: over a file there when replacing, else only where no file
    is. The errno of a failure, or 0. */
int moveIntoPlace(const juce::File& from, const juce::File& to, bool replace)
{
    const auto source = from.getFullPathName().toStdString();
    const auto target = to.getFullPathName().toStdString();
    // rename replaces the target in one step, so a reader sees either the whole old preset or the
    // whole new one.
    if (replace)
        return std::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
    // The kernel tests for an existing target and renames in one operation. A file that another
    // instance creates after freeFileFor chose the name therefore gives EEXIST and is not
    // overwritten.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only EINVAL leads on to the hard link; other errors, EEXIST among them, are final.
    if (errno != EINVAL)
        return errno;
    // A file system without a no-replace rename: a hard link is made only where no file is.
    if (::link(source.c_str(), target.c_str()) != 0)
        return errno;
    ::unlink(source.c_str());
    return 0;
}
} // namespace

juce::File defaultFolder()
{
    auto base = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    // An unset variable gives an empty string, which is not an absolute path, so one test covers
    // unset, empty and relative.
    if (!juce::File::isAbsolutePath(base))
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                   .getChildFile(".local/share")
                   .getFullPathName();
    return juce::File(base).getChildFile("VESKA Vocoder").getChildFile("Presets");
}

juce::String cleanName(const juce::String& typed)
{
    juce::String name;
    for (auto p = typed.getCharPointer(); !p.isEmpty(); ++p)
        if (!isControlOrFormat(*p))
            name << *p;
    // Trimmed after the filter, because dropping a hidden character can expose a space at either
    // end. The length is judged last: 64 characters pass, while 65 give an empty string and are
    // not cut short.
    name = name.trim();
    return name.length() <= kMaxNameLength ? name : juce::String();
}

juce::String Entry::refusal() const
{
    return "\"" + name + "\" " + (problem.isEmpty() ? juce::String("can be loaded") : problem);
}

Reading readFile(const juce::File& file)
{
    Reading reading;
    const auto data = readBounded(file, reading.problem);
    if (reading.problem.isNotEmpty())
        return reading;

    // The text check must come before parseXML, so that the parser never gets bytes that failed
    // it. Empty text stands for a failed check and ends up as "is damaged".
    const auto text = savedstate::checkedXmlText(static_cast<const char*>(data.getData()), data.getSize());
    auto xml = text.isEmpty() ? nullptr : juce::parseXML(text);
    if (xml == nullptr)
    {
        reading.problem = "is damaged";
        return reading;
    }
    if (!xml->hasTagName(savedstate::kStateType) || !xml->hasAttribute(kNameAttribute))
    {
        reading.problem = "is not a VESKA Vocoder preset";
        return reading;
    }
    // Both fields can be filled although problem is set just below, for instance when the values
    // are sound but the name does not decode. Callers must therefore test problem first.
    reading.name = decodeName(xml->getStringAttribute(kNameAttribute));
    reading.values = juce::ValueTree::fromXml(*xml);
    if (reading.name.isEmpty() || !reading.values.isValid())
        reading.problem = "is damaged";
    return reading;
}

//==============================================================================
Folder::Folder(juce::File location)
    : where(std::move(location))
{
}

std::vector<Entry> Folder::list() const
{
    std::vector<Entry> entries;
    if (!where.isDirectory())
        return entries;
    for (const auto& item : juce::RangedDirectoryIterator(
             where, false, juce::String("*") + kFileExtension,
             juce::File::findFiles | juce::File::ignoreHiddenFiles, juce::File::FollowSymlinks::no))
    {
        // Counts unusable files as well, since each of them has been opened and read too.
        if ((int) entries.size() >= kMaxFiles)
            break;
        const auto reading = readFile(item.getFile());
        // A file with a problem has no trustworthy inner name, so its filtered file name is shown
        // instead.
        entries.push_back({ reading.problem.isEmpty() ? reading.name : shownFileName(item.getFile()),
                            item.getFile(), reading.problem });
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b)
              {
                  // Names that compare equal, which differently named files may carry, are ordered
                  // by file name, so the listing does not depend on the order the directory
                  // returns them in.
                  const int order = a.name.compareNatural(b.name);
                  return order != 0 ? order < 0 : a.file.getFileName() < b.file.getFileName();
              });
    return entries;
}

std::optional<Entry> Folder::find(const juce::String& name) const
{
    // Cleaned as save cleans it, so a typed " Pad " finds "Pad". An empty result matches nothing,
    // because a usable entry has a non-empty name. Each call lists and reads the folder again.
    const auto wanted = cleanName(name);
    for (auto& entry : list())
        if (entry.usable() && entry.name.equalsIgnoreCase(wanted))
            return entry;
    return std::nullopt;
}

juce::File Folder::freeFileFor(const juce::String& name) const
{
    const auto stem = stemFor(name);
    auto file = where.getChildFile(stem + kFileExtension);
    // Tries "Pad", "Pad 2", "Pad 3" and so on. The link test is needed besides exists(), which
    // follows links and so reports a dangling one as absent.
    for (int n = 2; file.exists() || file.isSymbolicLink(); ++n)
        file = where.getChildFile(stem + " " + juce::String(n) + kFileExtension);
    return file;
}

juce::Result Folder::write(const juce::String& name, const juce::ValueTree& state, const juce::File& target,
                           bool replace)
{
    const auto failed = [&name](const juce::String& why)
    { return juce::Result::fail("Cannot save \"" + name + "\": " + why); };

    if (!where.isDirectory())
    {
        // The folder is made on the first save, not when a Folder is constructed.
        const auto made = where.createDirectory();
        if (made.failed())
            return failed("cannot create the folder " + where.getFullPathName() + " ("
                          + made.getErrorMessage() + ")");
    }
    // A hidden name beside the target, which no listing shows, until the file is complete.
    const auto partial = where.getChildFile(
        "." + target.getFileName() + "."
        + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) + ".part");
    // The partial file lies in the same folder as the target, hence on the same file system, which
    // rename and link both require.
    if (const int error = writeNewFile(partial, presetText(name, state)); error != 0)
    {
        partial.deleteFile();
        return failed(error == EACCES || error == EROFS || error == EPERM
                          ? "the folder " + where.getFullPathName() + " cannot be written ("
                                + errorText(error) + ")"
                          : errorText(error));
    }
    if (const int error = moveIntoPlace(partial, target, replace); error != 0)
    {
        partial.deleteFile();
        return failed(errorText(error));
    }
    return juce::Result::ok();
}

juce::Result Folder::save(const juce::String& typedName, const juce::ValueTree& state, bool replace)
{
    const auto name = cleanName(typedName);
    // cleanName answers with an empty string both for nothing left and for too long, so one
    // message states both limits.
    if (name.isEmpty())
        return juce::Result::fail("A preset name needs 1 to " + juce::String(kMaxNameLength) + " characters");
    const auto existing = find(name);
    if (existing && !replace)
        return juce::Result::fail("A preset named \"" + existing->name + "\" exists already");
    // A replaced preset keeps its file name and takes the new spelling inside: saving "warm pad"
    // over "Warm Pad" rewrites the file of "Warm Pad". Without an existing preset the move is told
    // not to replace anything.
    return write(name, state, existing ? existing->file : freeFileFor(name), existing.has_value());
}

juce::Result Folder::rename(const Entry& entry, const juce::String& typedName)
{
    const auto name = cleanName(typedName);
    if (name.isEmpty())
        return juce::Result::fail("A preset name needs 1 to " + juce::String(kMaxNameLength) + " characters");
    // Read again from disk rather than relying on the entry, which may come from an older listing.
    const auto reading = readFile(entry.file);
    if (reading.problem.isNotEmpty())
        return juce::Result::fail("\"" + entry.name + "\" " + reading.problem);
    // Finding the entry's own file is no clash; this is what allows a change of letter case only.
    if (const auto other = find(name); other && other->file != entry.file)
        return juce::Result::fail("A preset named \"" + other->name + "\" exists already");

    // The same file when the file name would not change (a new letter case, say).
    const auto target = stemFor(name) == stemFor(reading.name) ? entry.file : freeFileFor(name);
    // Going from "AC/DC" to "AC:DC" leaves the stem "AC_DC" as it is, so the file is replaced in
    // place. With another stem the new file is written before the old one is removed, and a failed
    // write leaves the old preset untouched.
    if (auto written = write(name, reading.values, target, target == entry.file); written.failed())
        return written;
    if (target != entry.file && !entry.file.deleteFile())
    {
        // Takes the new copy away again, so that the preset does not stay in the folder under both
        // names.
        target.deleteFile();
        return juce::Result::fail("Cannot rename \"" + entry.name + "\": its file cannot be removed");
    }
    return juce::Result::ok();
}

juce::Result Folder::remove(const Entry& entry)
{
    // Entries are plain structs that a caller can fill in, so the path is checked before deletion:
    // directly in this folder and with the preset extension.
    if (entry.file.getParentDirectory() != where || !entry.file.hasFileExtension(kFileExtension))
        return juce::Result::fail("\"" + entry.name + "\" is not in the preset folder");
    // unlink removes a link itself and not what it points to, and it does not remove a directory.
    if (::unlink(entry.file.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail("Cannot delete \"" + entry.name + "\": " + errorText(errno));
    return juce::Result::ok();
}

juce::int64 Folder::stamp() const
{
    struct stat facts
    {
    };
    if (::stat(where.getFullPathName().toRawUTF8(), &facts) != 0)
        return 0;
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. Replacing a preset
    // changes it too, since the partial file is created in and renamed within the folder.
    return static_cast<juce::int64>(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec;
}

//==============================================================================
std::array<float, 20> currentValues(VocoderProcessor& processor)
{
    // Indexed by position in paramid::all, which must not hold more than 20 ids. A parameter the
    // processor does not know keeps 0.
    std::array<float, 20> values{};
    for (size_t i = 0; i < paramid::all.size(); ++i)
        if (const auto* raw = processor.parameters.getRawParameterValue(paramid::all[i]))
            values[i] = raw->load();
    return values;
}

void markInForce(VocoderProcessor& processor, const juce::String& name)
{
    // Name, values and revision are set under one lock, so code holding the same lock never sees
    // the name of one preset with the values of another.
    const juce::ScopedLock lock(processor.editorStateLock);
    processor.userPreset.name = name;
    processor.userPreset.values = currentValues(processor);
    processor.userPreset.revision = processor.presetRevision.load();
}

void load(VocoderProcessor& processor, const Reading& reading)
{
    jassert(reading.problem.isEmpty());
    // Must come before markInForce, which records the processor's current values: in the reverse
    // order the old sound would be stored as the preset's.
    processor.loadParameterValues(reading.values);
    markInForce(processor, reading.name);
}
} // namespace userpresets
