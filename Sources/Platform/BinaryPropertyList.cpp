// The binary property-list form: "bplist00", the objects, a table of object offsets, and a 32-byte trailer
// that gives the sizes of offsets and object references, the object count, the top object and the table.

#include "Platform/PropertyList.hpp"
#include "Platform/PropertyListSupport.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace fenmarl {

namespace {

constexpr std::string_view magic = "bplist00";
constexpr std::size_t trailerSize = 32;

// Decodes one property list from a byte view that must outlive the reader. read() checks the
// trailer and sets the sizes the other methods rely on, then object() descends recursively from
// the top object. The counters and onPath_ are never reset as a whole, so a reader serves for one
// read.
class BinaryReader {
public:
    BinaryReader(std::string_view bytes, const PropertyListLimits& limits) : bytes_(bytes), limits_(limits) {}

    std::optional<PropertyList> read() {
        // The size test comes first so that the magic and the trailer cannot overlap and the
        // subtraction below cannot wrap.
        if (bytes_.size() > limits_.bytes || bytes_.size() < magic.size() + trailerSize ||
            bytes_.substr(0, magic.size()) != magic) {
            return std::nullopt;
        }
        const std::size_t trailer = bytes_.size() - trailerSize;
        offsetSize_ = byteAt(trailer + 6);
        referenceSize_ = byteAt(trailer + 7);
        const std::uint64_t count = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        const std::uint64_t table = bigEndian(trailer + 24, 8);
        // These checks make later arithmetic sound: sizes of 1 to 8 fit bigEndian, and the whole
        // offset table lies before the trailer. Dividing instead of multiplying keeps a huge count
        // from overflowing. With the table at 20, the trailer at 30 and 2-byte offsets, at most
        // (30 - 20) / 2 = 5 objects are accepted.
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 || count == 0 ||
            top >= count || table < magic.size() || table > trailer || count > (trailer - table) / offsetSize_) {
            return std::nullopt;
        }
        objectCount_ = static_cast<std::size_t>(count);
        tableOffset_ = static_cast<std::size_t>(table);
        onPath_.assign(objectCount_, false);
        return object(static_cast<std::size_t>(top), 1);
    }

private:
    std::string_view bytes_;
    PropertyListLimits limits_;
    std::size_t offsetSize_ = 0;
    std::size_t referenceSize_ = 0;
    std::size_t objectCount_ = 0;
    std::size_t tableOffset_ = 0;
    // Counts calls of object(), not distinct objects, so a shared object costs one for every
    // reference followed to it.
    std::size_t produced_ = 0;
    // Stays at or below limits_.textBytes, which text() needs for its subtraction.
    std::size_t producedBytes_ = 0;
    // The objects on the way from the top to the one being read: meeting one again is a cycle.
    std::vector<bool> onPath_;

    unsigned byteAt(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

    // `size` bytes at `at`, which the caller has checked lie inside the objects or the trailer.
    std::uint64_t bigEndian(std::size_t at, std::size_t size) const {
        // The value is built from the most significant byte down: 0x01 0x2C gives 1 * 256 + 44 =
        // 300. More than 8 bytes would push the first ones out of the result.
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < size; ++index) {
            value = value << 8 | byteAt(at + index);
        }
        return value;
    }

    // Whether `size` bytes from `at` lie inside the object area (between the magic and the offset table).
    bool inObjects(std::size_t at, std::uint64_t size) const { return at <= tableOffset_ && size <= tableOffset_ - at; }

    // `index` must be below objectCount_; read() checks this for the top object and references()
    // for the others. An offset into the magic, the table or the trailer is refused, so the marker
    // byte can be read without another check.
    std::optional<std::size_t> offsetOf(std::size_t index) const {
        const std::uint64_t offset = bigEndian(tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < magic.size() || offset >= tableOffset_) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(offset);
    }

    // The element count of a data, string, array or dictionary object whose marker is at `at`: the low
    // nibble, or for 0xF an integer object that follows. `body` becomes the position after the count.
    std::optional<std::uint64_t> countAt(std::size_t at, std::size_t& body) const {
        const unsigned nibble = byteAt(at) & 0x0F;
        // Set even when the count is refused, so callers must look at the result before using
        // `body`.
        body = at + 1;
        if (nibble != 0x0F) {
            return nibble;
        }
        if (!inObjects(body, 1) || (byteAt(body) & 0xF0) != 0x10) {
            return std::nullopt;
        }
        // The low nibble is a power of two: marker 0x5F followed by 0x11 0x01 0x2C has a 2-byte
        // count of 300, and `body` ends up at `at` + 4. Counts wider than 8 bytes are refused.
        const std::size_t size = std::size_t{1} << (byteAt(body) & 0x0F);
        if (size > 8 || !inObjects(body + 1, size)) {
            return std::nullopt;
        }
        const std::uint64_t count = bigEndian(body + 1, size);
        body += 1 + size;
        return count;
    }

    // Decodes the object at `index` and everything below it; any failure inside makes the whole
    // read fail. Containers come back here through array() and dictionary() with `depth` one
    // higher, starting from 1 at the top.
    std::optional<PropertyList> object(std::size_t index, std::size_t depth) {
        // An object referenced from several places is decoded afresh each time, so a small file of
        // nested shared arrays could grow exponentially. The limit on values bounds that work,
        // while onPath_ stops endless recursion.
        if (++produced_ > limits_.values || onPath_[index]) {
            return std::nullopt;
        }
        const std::optional<std::size_t> at = offsetOf(index);
        if (!at) {
            return std::nullopt;
        }
        const unsigned marker = byteAt(*at);
        switch (marker >> 4) {
        case 0x0:
            // Only false (0x08) and true (0x09) are accepted from this group; its other markers
            // fail the read.
            if (marker == 0x08 || marker == 0x09) {
                return PropertyList{marker == 0x09};
            }
            return std::nullopt;
        case 0x1:
            return integer(*at);
        case 0x2:
            return real(*at);
        case 0x3:
            // A date has a single form, marker 0x33 and an 8-byte floating-point number, so the
            // whole marker is compared and not just its high nibble.
            if (marker != 0x33 || !inObjects(*at + 1, 8)) {
                return std::nullopt;
            }
            return PropertyList{PropertyList::Date{std::bit_cast<double>(bigEndian(*at + 1, 8))}};
        case 0x4:
        case 0x5:
        case 0x6:
            return text(*at);
        case 0xA:
        case 0xD:
            // Only containers are held to the depth limit, since scalars do not recurse. With a
            // limit of 2, an array inside the top array may hold numbers but not a further array.
            if (depth > limits_.depth) {
                return std::nullopt;
            }
            onPath_[index] = true;
            {
                std::optional<PropertyList> container =
                    (marker >> 4) == 0xA ? array(*at, depth) : dictionary(*at, depth);
                // Cleared once the container is done, so that a sibling may refer to the same
                // object without being taken for a cycle.
                onPath_[index] = false;
                return container;
            }
        default:
            return std::nullopt;
        }
    }

    std::optional<PropertyList> integer(std::size_t at) const {
        // The low nibble gives the size as a power of two: marker 0x12 means 1 << 2 = 4 bytes.
        const std::size_t size = std::size_t{1} << (byteAt(at) & 0x0F);
        if (size > 16 || !inObjects(at + 1, size)) {
            return std::nullopt;
        }
        if (size == 16) {
            // Sixteen bytes carry an unsigned 64-bit value in their low half; anything wider is refused.
            if (bigEndian(at + 1, 8) != 0) {
                return std::nullopt;
            }
            return PropertyList{static_cast<std::int64_t>(bigEndian(at + 9, 8))};
        }
        // Shorter integers are unsigned, so 0x10 0xFF is 255; only the 8-byte form can be
        // negative, by two's complement.
        return PropertyList{static_cast<std::int64_t>(bigEndian(at + 1, size))};
    }

    std::optional<PropertyList> real(std::size_t at) const {
        // Nibble 2 is a 4-byte float, widened to double, and nibble 3 an 8-byte double. The bits
        // are reinterpreted, not converted as numbers.
        const unsigned nibble = byteAt(at) & 0x0F;
        if (nibble == 2 && inObjects(at + 1, 4)) {
            return PropertyList{
                static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(at + 1, 4))))};
        }
        if (nibble == 3 && inObjects(at + 1, 8)) {
            return PropertyList{std::bit_cast<double>(bigEndian(at + 1, 8))};
        }
        return std::nullopt;
    }

    // Data, an ASCII string or a UTF-16 string (big-endian code units, turned into UTF-8).
    std::optional<PropertyList> text(std::size_t at) {
        std::size_t body = 0;
        const std::optional<std::uint64_t> count = countAt(at, body);
        const unsigned kind = byteAt(at) >> 4;
        // The count is in characters, not bytes, and a UTF-16 unit takes two. The division below
        // guards the product `*count * unit` before it is formed.
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (!count || *count > std::numeric_limits<std::uint64_t>::max() / unit || !inObjects(body, *count * unit)) {
            return std::nullopt;
        }
        const std::string_view raw = bytes_.substr(body, static_cast<std::size_t>(*count * unit));
        // Written as a subtraction so that it cannot overflow. The budget is charged with the
        // bytes as stored in the file, before UTF-16 becomes UTF-8, and is shared by all data and
        // strings of the list, keys included.
        if (raw.size() > limits_.textBytes - producedBytes_) {
            return std::nullopt;
        }
        producedBytes_ += raw.size();
        if (kind == 0x4) {
            return PropertyList{PropertyList::Data{std::string(raw)}};
        }
        if (kind == 0x5) {
            return PropertyList{std::string(raw)};
        }
        std::u16string units;
        units.reserve(raw.size() / 2);
        for (std::size_t index = 0; index < raw.size(); index += 2) {
            units.push_back(static_cast<char16_t>(bigEndian(body + index, 2)));
        }
        // The conversion can fail, and then the whole read fails rather than yielding altered
        // text.
        std::optional<std::string> utf8 = utf8FromUtf16(units);
        if (!utf8) {
            return std::nullopt;
        }
        return PropertyList{std::move(*utf8)};
    }

    // The object indexes that follow a container's count, each checked against the object count.
    std::optional<std::vector<std::size_t>> references(std::size_t body, std::uint64_t count) const {
        // The first comparison keeps the multiplication from overflowing, and together they limit
        // the reservation below to what the file really holds.
        if (count > tableOffset_ / referenceSize_ || !inObjects(body, count * referenceSize_)) {
            return std::nullopt;
        }
        std::vector<std::size_t> indexes;
        indexes.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t item = 0; item < count; ++item) {
            const std::uint64_t reference = bigEndian(body + item * referenceSize_, referenceSize_);
            if (reference >= objectCount_) {
                return std::nullopt;
            }
            indexes.push_back(static_cast<std::size_t>(reference));
        }
        return indexes;
    }

    std::optional<PropertyList> array(std::size_t at, std::size_t depth) {
        std::size_t body = 0;
        const std::optional<std::uint64_t> count = countAt(at, body);
        // `body` is valid here only because countAt succeeded; the conditional keeps references()
        // from running otherwise.
        const std::optional<std::vector<std::size_t>> items = count ? references(body, *count) : std::nullopt;
        if (!items) {
            return std::nullopt;
        }
        PropertyList::Array values;
        values.reserve(items->size());
        for (const std::size_t item : *items) {
            std::optional<PropertyList> value = object(item, depth + 1);
            if (!value) {
                return std::nullopt;
            }
            values.push_back(std::move(*value));
        }
        return PropertyList{std::move(values)};
    }

    // A dictionary of n entries stores n key references followed by n value references, so entry i
    // pairs item i with item n + i. For 3 entries, the first key is item 0 and its value item 3.
    std::optional<PropertyList> dictionary(std::size_t at, std::size_t depth) {
        std::size_t body = 0;
        const std::optional<std::uint64_t> count = countAt(at, body);
        // Keeps the doubling below from wrapping to a small number that would pass the checks in
        // references().
        if (!count || *count > std::numeric_limits<std::uint64_t>::max() / 2) {
            return std::nullopt;
        }
        const std::optional<std::vector<std::size_t>> items = references(body, *count * 2);
        if (!items) {
            return std::nullopt;
        }
        const std::size_t size = static_cast<std::size_t>(*count);
        PropertyList::Dictionary entries;
        entries.reserve(size);
        for (std::size_t entry = 0; entry < size; ++entry) {
            std::optional<PropertyList> key = object((*items)[entry], depth + 1);
            // `name` points into `key`, which lives until the end of this pass, so the text can
            // still be moved out after the value has been read.
            std::string* name = key ? std::get_if<std::string>(&key->value) : nullptr;
            if (name == nullptr || name->find('\0') != std::string::npos) {
                return std::nullopt;
            }
            std::optional<PropertyList> value = object((*items)[size + entry], depth + 1);
            if (!value) {
                return std::nullopt;
            }
            entries.push_back({std::move(*name), std::move(*value)});
        }
        // Entries are gathered in file order with repeated keys still among them; they are dealt
        // with only here, after every value has been decoded and counted against the limits.
        return PropertyList{keepingFirstOfEachKey(std::move(entries))};
    }
};

} // namespace

// The result owns copies of its text and data, so `bytes` may go away once this returns. Malformed
// input and an exceeded limit both give nullopt, with nothing to tell them apart.
std::optional<PropertyList> readBinaryPropertyList(std::string_view bytes, const PropertyListLimits& limits) {
    return BinaryReader(bytes, limits).read();
}

} // namespace fenmarl
