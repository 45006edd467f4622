#include "SignedRelease.h"

#include "Base64.h"
#include "Ed25519.h"

#include <Poco/DateTime.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace tw::updater {

POCO_IMPLEMENT_EXCEPTION(SignatureException, Poco::DataFormatException, "Signature refused")

namespace {

const std::string FIRST_LINE = "twupdate.sig 1";
const std::string RELEASE = "release";
const std::string SIGNED = "signed";
const std::string CATALOGUE = "catalogue";
const std::string FILES = "files";
const std::string PACKAGE = "package";
const std::string END = "end";
const std::string SIGNATURE = "signature";
const std::size_t SHA256_LENGTH = 64;
const std::size_t SIGNATURE_BYTES = 64;
/// "2026-12-18T05:30:00Z": the digits of each field and what stands between.
const std::string TIME_PATTERN = "dddd-dd-ddTdd:dd:ddZ";
/// A signature that has the right form, for checking a statement before
/// the key is read.
const std::string PLACEHOLDER_SIGNATURE = std::string(86, 'A') + "==";

const std::string NOT_READ = "Not a signature file the tool reads";

[[noreturn]] void refuse(std::size_t lineNumber, const std::string& why)
{
    throw SignatureException(NOT_READ, "line " + std::to_string(lineNumber) + ": " + why);
}

/// The lines of a whole file, one after the other, each with its number
/// and where it starts.
class Lines
{
public:
    explicit Lines(const std::string& text) : text(text) {}

    bool atEnd() const { return position == text.size(); }
    std::size_t number() const { return count; }
    std::size_t start() const { return lineStart; }

    /// The next line without its line feed; refuses a file that ends here.
    std::string next(const std::string& expected)
    {
        if (atEnd())
            refuse(count + 1, "the file ends before the " + expected + " line");
        lineStart = position;
        ++count;
        // The whole text ends with a line feed: every line has one.
        const std::size_t end = text.find('\n', position);
        position = end + 1;
        return text.substr(lineStart, end - lineStart);
    }

    /// Whether the next line starts with this keyword and a blank.
    bool nextIs(const std::string& keyword) const
    {
        return text.compare(position, keyword.size() + 1, keyword + " ") == 0;
    }

private:
    const std::string& text;
    std::size_t position = 0;
    std::size_t lineStart = 0;
    std::size_t count = 0;
};

/// A line cut at single blanks into exactly count fields, the first of them
/// the keyword; the last takes the rest of the line, blanks and all.
std::vector<std::string> fieldsOf(const std::string& line, std::size_t lineNumber, const std::string& keyword,
                                  std::size_t count)
{
    std::vector<std::string> fields;
    std::size_t position = 0;
    while (fields.size() + 1 < count) {
        const std::size_t blank = line.find(' ', position);
        if (blank == std::string::npos)
            break;
        fields.push_back(line.substr(position, blank - position));
        position = blank + 1;
    }
    fields.push_back(line.substr(position));
    if (fields.front() != keyword)
        refuse(lineNumber, "expected the " + keyword + " line");
    if (fields.size() != count)
        refuse(lineNumber, "the " + keyword + " line has too few fields");
    for (const std::string& field : fields) {
        if (field.empty())
            refuse(lineNumber, "the " + keyword + " line has an empty field");
    }
    return fields;
}

/// A decimal number as the writer writes it: digits only, no leading zero.
Poco::UInt64 numberOf(const std::string& field, std::size_t lineNumber)
{
    const Poco::UInt64 largest = static_cast<Poco::UInt64>(std::numeric_limits<Poco::Int64>::max());
    // 2^63 - 1 has nineteen digits, which a UInt64 holds whatever they are.
    if (field.size() > 19 || field.find_first_not_of("0123456789") != std::string::npos ||
        (field.size() > 1 && field[0] == '0'))
        refuse(lineNumber, "\"" + field + "\" is not a number without leading zeros");
    Poco::UInt64 value = 0;
    for (char c : field)
        value = value * 10 + static_cast<Poco::UInt64>(c - '0');
    if (value > largest)
        refuse(lineNumber, "\"" + field + "\" is too large");
    return value;
}

std::string sha256Of(const std::string& field, std::size_t lineNumber)
{
    if (field.size() != SHA256_LENGTH || field.find_first_not_of("0123456789abcdef") != std::string::npos)
        refuse(lineNumber, "\"" + field + "\" is not 64 lower-case hex digits");
    return field;
}

SignedFile signedFileOf(const std::vector<std::string>& fields, std::size_t lineNumber)
{
    SignedFile file;
    file.sha256 = sha256Of(fields[1], lineNumber);
    file.size = static_cast<Poco::Int64>(numberOf(fields[2], lineNumber));
    return file;
}

std::string timeOf(const std::string& field, std::size_t lineNumber)
{
    bool shaped = field.size() == TIME_PATTERN.size();
    for (std::size_t i = 0; shaped && i < field.size(); ++i)
        shaped = TIME_PATTERN[i] == 'd' ? field[i] >= '0' && field[i] <= '9' : field[i] == TIME_PATTERN[i];
    const auto at = [&field](std::size_t position, std::size_t length) {
        return std::stoi(field.substr(position, length));
    };
    if (!shaped || !Poco::DateTime::isValid(at(0, 4), at(5, 2), at(8, 2), at(11, 2), at(14, 2), at(17, 2)))
        refuse(lineNumber, "\"" + field + "\" is not a time of the form YYYY-MM-DDTHH:MM:SSZ");
    return field;
}

/// Package names travel in paths and in messages: nothing that could end a
/// line or move the cursor.
std::string packageNameOf(const std::string& field, std::size_t lineNumber)
{
    for (char c : field) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            refuse(lineNumber, "a package name holds a control character");
    }
    return field;
}

/// What a well-formed file holds besides its statement.
struct Signature
{
    /// The bytes before the signature line, which the signature covers.
    std::size_t signedBytes = 0;
    std::string base64;
};

Signature parseInto(const std::string& text, SignedRelease& release)
{
    if (text.size() > SignedRelease::MAX_BYTES)
        throw SignatureException(NOT_READ, "it is longer than " + std::to_string(SignedRelease::MAX_BYTES) + " bytes");
    if (text.empty() || text.back() != '\n')
        throw SignatureException(NOT_READ, "it does not end with a whole line");
    const std::size_t carriageReturn = text.find('\r');
    if (carriageReturn != std::string::npos) {
        const auto lineFeeds = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(carriageReturn), '\n');
        refuse(static_cast<std::size_t>(lineFeeds) + 1, "a carriage return");
    }

    Lines lines(text);
    // Each line is taken before its number is asked for: the order in which
    // a call's arguments are worked out is not fixed.
    std::string line = lines.next("first");
    if (line != FIRST_LINE)
        refuse(1, "the file does not start with \"" + FIRST_LINE + "\"");
    line = lines.next(RELEASE);
    release.release = numberOf(fieldsOf(line, lines.number(), RELEASE, 2)[1], lines.number());
    if (release.release == 0)
        refuse(lines.number(), "the release is 0");
    line = lines.next(SIGNED);
    release.signedAt = timeOf(fieldsOf(line, lines.number(), SIGNED, 2)[1], lines.number());
    line = lines.next(CATALOGUE);
    release.catalogue = signedFileOf(fieldsOf(line, lines.number(), CATALOGUE, 3), lines.number());
    line = lines.next(FILES);
    release.fileList = signedFileOf(fieldsOf(line, lines.number(), FILES, 3), lines.number());

    release.packages.clear();
    while (lines.nextIs(PACKAGE)) {
        line = lines.next(PACKAGE);
        const auto fields = fieldsOf(line, lines.number(), PACKAGE, 4);
        const std::string name = packageNameOf(fields[3], lines.number());
        // In order, so that one statement has one text; a name that is not
        // past the last one is also one listed twice.
        if (!release.packages.empty() && !(release.packages.rbegin()->first < name))
            refuse(lines.number(), "the package \"" + name + "\" is listed twice or out of order");
        release.packages.emplace(name, signedFileOf(fields, lines.number()));
    }
    line = lines.next(END);
    const std::string count = fieldsOf(line, lines.number(), END, 2)[1];
    if (numberOf(count, lines.number()) != release.packages.size())
        refuse(lines.number(), "the end line counts other lines than the file holds");

    Signature signature;
    line = lines.next(SIGNATURE);
    signature.base64 = fieldsOf(line, lines.number(), SIGNATURE, 2)[1];
    signature.signedBytes = lines.start();
    std::string bytes;
    if (!tw::util::Base64::decode(signature.base64, bytes) || bytes.size() != SIGNATURE_BYTES)
        refuse(lines.number(), "the signature is not the base64 of " + std::to_string(SIGNATURE_BYTES) + " bytes");
    if (!lines.atEnd())
        refuse(lines.number() + 1, "the file goes on after its signature");
    return signature;
}

std::string signedFileFields(const SignedFile& file)
{
    return file.sha256 + " " + std::to_string(file.size);
}

} // namespace

bool SignedFile::operator==(const SignedFile& other) const
{
    return sha256 == other.sha256 && size == other.size;
}

bool SignedRelease::operator==(const SignedRelease& other) const
{
    return release == other.release && signedAt == other.signedAt && catalogue == other.catalogue &&
           fileList == other.fileList && packages == other.packages;
}

std::string SignedRelease::statement() const
{
    std::string text = FIRST_LINE + "\n";
    text += RELEASE + " " + std::to_string(release) + "\n";
    text += SIGNED + " " + signedAt + "\n";
    text += CATALOGUE + " " + signedFileFields(catalogue) + "\n";
    text += FILES + " " + signedFileFields(fileList) + "\n";
    for (const auto& [name, file] : packages)
        text += PACKAGE + " " + signedFileFields(file) + " " + name + "\n";
    text += END + " " + std::to_string(packages.size()) + "\n";
    return text;
}

std::string SignedRelease::signedWith(const std::string& privateKeyPem) const
{
    const std::string text = statement();
    // A file its own readers would refuse is never signed.
    try {
        SignedRelease readBack;
        parseInto(text + SIGNATURE + " " + PLACEHOLDER_SIGNATURE + "\n", readBack);
    } catch (const SignatureException& e) {
        throw Poco::InvalidArgumentException("Not a statement a signature file can carry", e.message());
    }
    return text + SIGNATURE + " " + tw::util::Ed25519::sign(privateKeyPem, text) + "\n";
}

SignedRelease SignedRelease::readVerified(const std::string& fileText, const std::vector<std::string>& publicKeys)
{
    SignedRelease release;
    const Signature signature = parseInto(fileText, release);
    const std::string signedText = fileText.substr(0, signature.signedBytes);
    for (const std::string& key : publicKeys) {
        if (tw::util::Ed25519::verify(key, signedText, signature.base64))
            return release;
    }
    throw SignatureException("The signature verifies with none of the trusted keys");
}

SignedRelease SignedRelease::parse(const std::string& fileText)
{
    SignedRelease release;
    parseInto(fileText, release);
    return release;
}

} // namespace tw::updater
