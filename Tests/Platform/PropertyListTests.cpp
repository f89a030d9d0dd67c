// Reading property lists in the binary and the old text form, and which bytes libplist may be given.

#include "Platform/PropertyList.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <bit>
#include <cstdlib>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <type_traits>
#include <variant>

namespace fenmarl {

// Failures show the value, not its bytes.
void PrintTo(const PropertyList& value, std::ostream* out) {
    // Kinds with a structure of their own get a notation, and the rest, booleans and numbers, go
    // to the stream as they are. Without boolalpha the boolean true and the integer 1 therefore
    // both print as 1.
    std::visit(
        [&](const auto& held) {
            using Held = std::decay_t<decltype(held)>;
            // The choice has to be made at compile time: the lambda is instantiated for each
            // alternative, and a branch such as held.bytes would not compile for a number.
            if constexpr (std::is_same_v<Held, std::string>) {
                *out << '"' << held << '"';
            } else if constexpr (std::is_same_v<Held, PropertyList::Data>) {
                *out << "<" << held.bytes.size() << " bytes>";
            } else if constexpr (std::is_same_v<Held, PropertyList::Date>) {
                *out << "date " << held.secondsSince2001;
            } else if constexpr (std::is_same_v<Held, PropertyList::Array>) {
                *out << "( ";
                for (const PropertyList& item : held) {
                    // Recurses for each element, so a failure shows the nested value down to its
                    // last level.
                    PrintTo(item, out);
                    *out << ", ";
                }
                *out << ")";
            } else if constexpr (std::is_same_v<Held, PropertyList::Dictionary>) {
                *out << "{ ";
                for (const auto& [key, item] : held) {
                    *out << '"' << key << "\" = ";
                    PrintTo(item, out);
                    *out << "; ";
                }
                *out << "}";
            } else {
                *out << held;
            }
        },
        value.value);
}

namespace {

using Array = PropertyList::Array;
using Dictionary = PropertyList::Dictionary;

// A literal that holds a NUL byte needs the s suffix when passed here or to data(); the plain
// conversion to std::string stops at the first NUL.
PropertyList text(std::string value) {
    return PropertyList{std::move(value)};
}
// Bytes are a kind apart from text, so data("x") is not the value that text("x") is.
PropertyList data(std::string bytes) {
    return PropertyList{PropertyList::Data{std::move(bytes)}};
}
PropertyList array(Array items) {
    return PropertyList{std::move(items)};
}
PropertyList dictionary(Dictionary entries) {
    return PropertyList{std::move(entries)};
}

// Binary mode and std::string keep each byte, NUL included. A file that cannot be opened gives an
// empty string and no failure at this point.
std::string fixture(const std::string& name) {
    std::ifstream file(std::string(FENMARL_TEST_FIXTURES) + "/PropertyLists/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string result;
    for (std::size_t index = 0; index < times; ++index) {
        result += piece;
    }
    return result;
}

TEST(TextPropertyList, ReadsDictionariesArraysStringsAndData) {
    using namespace std::string_literals;
    // Escapes take as many digits as they can, up to their limit: \1019 is octal 101, the letter
    // A, followed by a plain 9, and \U41x is A followed by x, as x is no hex digit. The pair
    // \Ud83d\Ude00 joins into one character, U+1F600. An unknown escape such as \q leaves the
    // letter alone.
    const std::vector<std::tuple<std::string, std::string, PropertyList>> cases = {
        {"unquoted characters", "a-Z_0.9$+/:", text("a-Z_0.9$+/:")},
        {"double and single quotes", "( \"a b\", 'c;d' )", array({text("a b"), text("c;d")})},
        {"escapes", R"("\n\t\"\\\'\a\b\f\r\v\q")", text("\n\t\"\\'\a\b\f\r\vq")},
        {"octal escapes of one to three digits", R"("\101\0\12x\1019")", text("A\0\nxA9"s)},
        {"Unicode escapes of one to four digits and a surrogate pair", R"("\U00e9\U41x\Ud83d\Ude00")",
         text("\u00e9Ax\U0001F600")},
        {"UTF-8 taken as it is", "\"ren\xc3\xa9\"", text("ren\xc3\xa9")},
        {"empty containers and string", "{ a = (); b = {}; c = \"\"; }",
         dictionary({{"a", array({})}, {"b", dictionary({})}, {"c", text("")}})},
        {"a comma after the last element", "(a, b,)", array({text("a"), text("b")})},
        {"data in hexadecimal pairs with spaces", "<0aFF 00\n7f>", data("\x0a\xff\x00\x7f"s)},
        {"empty data", "< >", data("")},
        {"comments wherever space may be", "// head\n/* a */{/**/k /* b */=// c\n(x /**/,y)/* d */;}// tail",
         dictionary({{"k", array({text("x"), text("y")})}})},
        {"a quoted key and the first of two equal keys", "{ \"a b\" = 1; k = first; k = second; }",
         dictionary({{"a b", text("1")}, {"k", text("first")}})},
        {"nesting", "{ outer = ( { inner = <01>; } ); }",
         dictionary({{"outer", array({dictionary({{"inner", data("\x01")}})})}})},
    };
    for (const auto& [name, input, expected] : cases) {
        EXPECT_EQ(readTextPropertyList(input), expected) << name;
    }
}

TEST(TextPropertyList, RefusesMalformedText) {
    // Each text is refused as a whole, with no value for the part that was read before the error.
    // The NUL rule is for keys: a string value may hold one, as the octal case in the test above
    // shows, but a key may not. Octal 200 is 128, the first number past octal 177.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nothing", ""},
        {"only a comment", "// nothing\n"},
        {"an unterminated string", "\"abc"},
        {"an unterminated comment", "{ a = b; /* }"},
        {"a backslash at the end", "\"abc\\"},
        {"a missing semicolon", "{ a = b }"},
        {"a missing equals sign", "{ a b; }"},
        {"a colon instead of an equals sign", R"({"Label": "x";})"},
        {"a dictionary that never closes", "{ a = b;"},
        {"two commas", "(a,,b)"},
        {"a missing comma", "(a b)"},
        {"an odd number of hex digits", "<abc>"},
        {"a letter that is no hex digit", "<0g>"},
        {"data that never closes", "<00"},
        {"a character outside unquoted strings", "{ a = b#c; }"},
        {"a second value after the first", "{} {}"},
        {"an octal escape past \\177", R"("\200")"},
        {"a Unicode escape without digits", R"("\Uzz")"},
        {"a lone high surrogate", R"("\Ud83d")"},
        {"a lone low surrogate", R"("\Ude00")"},
        {"a key with a NUL byte", R"({ "a\000b" = c; })"},
        {"a container as a key", "{ (a) = b; }"},
    };
    for (const auto& [name, input] : cases) {
        EXPECT_EQ(readTextPropertyList(input), std::nullopt) << name;
    }
}

TEST(TextPropertyList, HonoursTheDepthSizeAndValueLimits) {
    // The limits are inclusive, and each refusal comes from one limit. Five arrays around a string
    // are six values, which is allowed, so the depth alone refuses them; a string is no level, so
    // four arrays around it fit. Six strings and their array make seven values. Ninety-nine
    // letters and two quotes make 101 bytes.
    const PropertyListLimits limits{.bytes = 100, .depth = 4, .values = 6};
    EXPECT_FALSE(readTextPropertyList("(((((a)))))", limits).has_value()) << "five levels";
    EXPECT_TRUE(readTextPropertyList("((((a))))", limits).has_value());
    EXPECT_FALSE(readTextPropertyList("(a, b, c, d, e, f)", limits).has_value()) << "seven values";
    EXPECT_TRUE(readTextPropertyList("(a, b, c, d, e)", limits).has_value());
    EXPECT_FALSE(readTextPropertyList("\"" + std::string(99, 'x') + "\"", limits).has_value()) << "101 bytes";
    // A default limit stops nesting long before the stack could.
    EXPECT_FALSE(readTextPropertyList(repeated("(", 200'000)).has_value());
}

// Trailer fields that differ from what the objects call for.
struct BinaryTrailer {
    // Bytes per entry of the offset table. Setting it changes the trailer's byte alone; the table
    // keeps the width that bytes() chose.
    std::optional<unsigned> offsetSize;
    std::optional<unsigned> referenceSize;
    // Number of objects, which is also the number of entries a reader expects in the table.
    std::optional<std::uint64_t> count;
    // Index of the root object, not its position. It is not derived: a document whose root was
    // added last has to pass that index here.
    std::uint64_t top = 0;
    // Position of the offset table, counted from the start of the document.
    std::optional<std::uint64_t> table;
};

// A binary property list put together object by object: the objects, their offset table and the trailer.
class BinaryDocument {
public:
    // The size is fixed before any object is made, because array() and dictionary() encode their
    // references with it. One byte reaches objects 0 to 255; a larger index would lose its high
    // bits.
    explicit BinaryDocument(unsigned referenceSize = 1) : referenceSize_(referenceSize) {}

    // Returns the index by which other objects refer to this one. An object may hold the index of
    // one not yet added, which is how the tests below build chains and cycles.
    std::size_t add(std::string object) {
        objects_.push_back(std::move(object));
        return objects_.size() - 1;
    }
    // Writes the low byte last: 258 in two bytes is 01 02. Bits that do not fit are dropped, and a
    // size above 8 would shift by more than the value's width.
    static std::string bigEndian(std::uint64_t value, unsigned size) {
        std::string bytes(size, '\0');
        for (unsigned index = 0; index < size; ++index) {
            bytes[size - 1 - index] = static_cast<char>(value >> (8 * index) & 0xFF);
        }
        return bytes;
    }
    // The marker byte of a kind with its count, which goes into a following integer from 15 on.
    static std::string marker(unsigned kind, std::size_t count) {
        // Kind and count share one byte: an ASCII string of three characters gets 0x53. The low
        // digit 15 is reserved to say that the count follows.
        if (count < 15) {
            return std::string(1, static_cast<char>(kind << 4 | count));
        }
        // 0x13 marks an integer of eight bytes, so twenty ASCII characters begin with 5F 13 and
        // then 20 in eight bytes.
        return std::string(1, static_cast<char>(kind << 4 | 0xF)) + "\x13" + bigEndian(count, 8);
    }
    static std::string ascii(std::string_view value) { return marker(0x5, value.size()) + std::string(value); }
    // The count is in 16-bit units, neither bytes nor characters: U+1F600 counts as two.
    static std::string utf16(std::u16string_view value) {
        std::string bytes = marker(0x6, value.size());
        for (const char16_t unit : value) {
            bytes += bigEndian(unit, 2);
        }
        return bytes;
    }
    std::string array(const std::vector<std::size_t>& items) const {
        return marker(0xA, items.size()) + references(items);
    }
    // All key references come first, then all value references, so the entry at one position takes
    // its key and value from the two lists. Both lists must have the same length, as the marker
    // counts pairs.
    std::string dictionary(const std::vector<std::size_t>& keys, const std::vector<std::size_t>& values) const {
        return marker(0xD, keys.size()) + references(keys) + references(values);
    }

    // Lays out the eight magic bytes, the objects, the offset table and a trailer of 32 bytes: six
    // zeros, two sizes and three eight-byte numbers. Without overrides the trailer matches the
    // objects as long as the root is object 0.
    std::string bytes(const BinaryTrailer& trailer = {}) const {
        std::string document = "bplist00";
        std::vector<std::size_t> offsets;
        for (const std::string& object : objects_) {
            // Taken before the object is appended, so it is the position of the marker byte; the
            // first object is at 8.
            offsets.push_back(document.size());
            document += object;
        }
        // Offsets are smaller than the document's size at this point, so a width that holds the
        // size holds each of them.
        const unsigned offsetSize = document.size() < 256 ? 1 : document.size() < 65536 ? 2 : 4;
        // Has to be read before the loop appends the table, or it would point at the table's end.
        const std::size_t table = document.size();
        for (const std::size_t offset : offsets) {
            document += bigEndian(offset, offsetSize);
        }
        return document + std::string(6, '\0') + static_cast<char>(trailer.offsetSize.value_or(offsetSize)) +
               static_cast<char>(trailer.referenceSize.value_or(referenceSize_)) +
               bigEndian(trailer.count.value_or(objects_.size()), 8) + bigEndian(trailer.top, 8) +
               bigEndian(trailer.table.value_or(table), 8);
    }

private:
    // Used for encoding references and, unless overridden, written to the trailer; a reader can
    // follow the references only when the two agree.
    unsigned referenceSize_;
    std::vector<std::string> objects_;

    std::string references(const std::vector<std::size_t>& items) const {
        std::string bytes;
        for (const std::size_t item : items) {
            bytes += bigEndian(item, referenceSize_);
        }
        return bytes;
    }
};

TEST(BinaryPropertyList, ReadsEveryKindOfObject) {
    using namespace std::string_literals;
    BinaryDocument document;
    // The low digit of an integer's marker is a power of two: 0x10 is one byte, 0x14 sixteen. One,
    // two and four bytes read as unsigned, so ff is 255, while eight bytes are signed, so a final
    // fe after seven ff is -2. Sixteen bytes with an empty upper half give their lower half as a
    // signed number, here -1.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"false", "\x08"s},
        {"true", "\x09"s},
        {"one byte", "\x10\xff"s},
        {"two bytes", "\x11\x01\x00"s},
        {"four bytes", "\x12\x00\x01\x00\x00"s},
        {"eight bytes", "\x13\xff\xff\xff\xff\xff\xff\xff\xfe"s},
        {"sixteen bytes", "\x14"s + std::string(8, '\0') + "\xff\xff\xff\xff\xff\xff\xff\xff"s},
        {"float", "\x22" + BinaryDocument::bigEndian(std::bit_cast<std::uint32_t>(1.5f), 4)},
        {"double", "\x23" + BinaryDocument::bigEndian(std::bit_cast<std::uint64_t>(-2.25), 8)},
        {"date", "\x33" + BinaryDocument::bigEndian(std::bit_cast<std::uint64_t>(86400.0), 8)},
        {"data", "\x43\x00\x01\x02"s},
        {"long ascii", BinaryDocument::ascii(std::string(20, 'x'))},
        {"utf16", BinaryDocument::utf16(u"r\u00e9\U0001F600")},
    };
    std::vector<std::size_t> keys;
    std::vector<std::size_t> values;
    for (const auto& [key, object] : entries) {
        // The two lists grow together, which keeps each key at the position of its value.
        keys.push_back(document.add(BinaryDocument::ascii(key)));
        values.push_back(document.add(object));
    }
    // One string referred to from two places reads as two equal values.
    const std::size_t shared = document.add(BinaryDocument::ascii("shared"));
    keys.push_back(document.add(BinaryDocument::ascii("array")));
    values.push_back(document.add(document.array({shared, shared})));
    // The key is stored in UTF-16 but expected below in UTF-8, so keys are converted like values.
    keys.push_back(document.add(BinaryDocument::utf16(u"cl\u00e9")));
    values.push_back(shared);
    // With the two entries added after the loop the dictionary has fifteen, the first count that
    // no longer fits in the marker byte. It is added last, so its index has to be passed as the
    // top.
    const std::size_t top = document.add(document.dictionary(keys, values));

    const PropertyList expected = dictionary({
        {"false", PropertyList{false}},
        {"true", PropertyList{true}},
        {"one byte", PropertyList{std::int64_t{255}}},
        {"two bytes", PropertyList{std::int64_t{256}}},
        {"four bytes", PropertyList{std::int64_t{65536}}},
        {"eight bytes", PropertyList{std::int64_t{-2}}},
        {"sixteen bytes", PropertyList{std::int64_t{-1}}},
        {"float", PropertyList{1.5}},
        {"double", PropertyList{-2.25}},
        {"date", PropertyList{PropertyList::Date{86400}}},
        {"data", data("\x00\x01\x02"s)},
        {"long ascii", text(std::string(20, 'x'))},
        {"utf16", text("r\u00e9\U0001F600")},
        {"array", array({text("shared"), text("shared")})},
        {"cl\u00e9", text("shared")},
    });
    EXPECT_EQ(readBinaryPropertyList(document.bytes({.top = top})), expected);
}

TEST(BinaryPropertyList, ReadsWhatLibplistWroteAsLibplistReadsTheXMLItCameFrom) {
    const std::optional<PropertyList> binary = readBinaryPropertyList(fixture("homebrew.mxcl.nginx.binary.plist"));
    // Checked first because two empty results would compare equal below.
    ASSERT_TRUE(binary.has_value());
    EXPECT_EQ(binary, readPropertyList(fixture("homebrew.mxcl.nginx.xml.plist")));
}

// A document whose top object is a one-entry dictionary { key = value }, the key and value given as objects.
std::string oneEntry(const std::string& key, const std::string& value) {
    BinaryDocument document;
    const std::size_t k = document.add(key);
    const std::size_t v = document.add(value);
    // Key, value and dictionary are objects 0, 1 and 2. The key may be an object of any kind,
    // which is how the cases with a key that is no string are made.
    const std::size_t top = document.add(document.dictionary({k}, {v}));
    return document.bytes({.top = top});
}

TEST(BinaryPropertyList, RefusesMalformedAndHostileDocuments) {
    using namespace std::literals;
    const std::string valid = oneEntry(BinaryDocument::ascii("k"), BinaryDocument::ascii("v"));
    // Shows that the shape itself is accepted, so a refusal below comes from what a case changes
    // in it.
    ASSERT_TRUE(readBinaryPropertyList(valid).has_value());

    // The s and sv suffixes keep a literal's full length. Without them "a\0b" would shrink to the
    // valid key a, and the null object would have no byte at all. The integer of sixteen bytes is
    // refused for the 1 in its upper half; the one in the test above has zeros there.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"a NUL byte in an ASCII key", oneEntry(BinaryDocument::ascii("a\0b"s), BinaryDocument::ascii("v"))},
        {"a NUL byte in a UTF-16 key", oneEntry(BinaryDocument::utf16(u"a\0b"sv), BinaryDocument::ascii("v"))},
        {"a key that is no string", oneEntry("\x10\x01"s, BinaryDocument::ascii("v"))},
        {"a lone surrogate", oneEntry(BinaryDocument::ascii("k"), BinaryDocument::utf16(u"\xd83d"))},
        {"a null object", oneEntry(BinaryDocument::ascii("k"), "\x00"s)},
        {"a UID", oneEntry(BinaryDocument::ascii("k"), "\x80\x01"s)},
        {"a set", oneEntry(BinaryDocument::ascii("k"), "\xc0"s)},
        {"an integer wider than 64 bits", oneEntry(BinaryDocument::ascii("k"), "\x14\x01"s + std::string(15, '\0'))},
        {"a real of two bytes", oneEntry(BinaryDocument::ascii("k"), "\x21\x00\x00"s)},
        {"a string longer than the objects",
         oneEntry(BinaryDocument::ascii("k"), "\x5f\x13"s + BinaryDocument::bigEndian(1ull << 62, 8))},
        {"another version", "bplist01" + valid.substr(8)},
        {"cut before the trailer", valid.substr(0, valid.size() - 1)},
        {"only the magic and a trailer", "bplist00" + std::string(32, '\0')},
    };
    {
        BinaryDocument self;
        self.add(self.array({0}));
        cases.emplace_back("an array that holds itself", self.bytes());
        BinaryDocument pair;
        // Object 0 holds the dictionary at 1, whose value is object 0 again, so the cycle passes
        // through both kinds of container.
        pair.add(pair.array({1}));
        pair.add(pair.dictionary({2}, {0}));
        pair.add(BinaryDocument::ascii("k"));
        cases.emplace_back("an array and a dictionary that hold each other", pair.bytes());
        BinaryDocument outOfRange;
        // With one object the valid indexes end at 0, so 1 is the first that is out of range.
        outOfRange.add(outOfRange.array({1}));
        cases.emplace_back("a reference past the objects", outOfRange.bytes());
        BinaryDocument huge;
        // Written by hand, since array() can claim only as many elements as it is given. No
        // reference follows the count, so a reader has to compare it with the remaining bytes
        // before it reserves memory.
        huge.add("\xaf\x13"s + BinaryDocument::bigEndian(0xFFFFFFFFull, 8));
        cases.emplace_back("an array claiming four billion elements", huge.bytes());
    }
    {
        // Twenty levels of an array holding the next level fourteen times: 14^20 values, in 400 bytes.
        BinaryDocument bomb;
        // Each level refers to the next index, and level 19 to the string added after the loop as
        // object 20. Fourteen is the largest count the marker byte holds, so a level takes only 15
        // bytes.
        for (std::size_t level = 0; level < 20; ++level) {
            bomb.add(bomb.array(std::vector<std::size_t>(14, level + 1)));
        }
        bomb.add(BinaryDocument::ascii("x"));
        cases.emplace_back("shared objects multiplying without end", bomb.bytes());
    }
    {
        // Four levels of fourteen references over one string of 100 kB: 3.8 GB of copies, in few values.
        BinaryDocument bomb;
        // The string is reached 14^4 = 38,416 times, yet there are only 41,371 values in all.
        // Counting values does not measure this, which is why the copied text has a limit of its
        // own, textBytes.
        for (std::size_t level = 0; level < 4; ++level) {
            bomb.add(bomb.array(std::vector<std::size_t>(14, level + 1)));
        }
        bomb.add(BinaryDocument::ascii(std::string(100'000, 'x')));
        cases.emplace_back("one long string copied without end", bomb.bytes());
    }
    {
        // The document has 50,001 objects. With references of one byte, level 255 would refer to
        // 256 cut down to 0, and the case would test a cycle instead of depth.
        BinaryDocument deep(4);
        for (std::size_t level = 0; level < 50'000; ++level) {
            deep.add(deep.array({level + 1}));
        }
        deep.add(BinaryDocument::ascii("x"));
        cases.emplace_back("fifty thousand levels of arrays", deep.bytes());
    }
    const std::size_t size = valid.size();
    // The valid document is 50 bytes long: its table is at 15 and its trailer begins at 18. Thus
    // size - 20 is 30, inside the trailer, and 4 is inside the magic. The indexes are 0 to 2, so a
    // top of 3 is the first past them.
    const std::vector<std::pair<std::string, BinaryTrailer>> trailers = {
        {"offsets of no bytes", {.offsetSize = 0, .top = 2}},
        {"offsets of nine bytes", {.offsetSize = 9, .top = 2}},
        {"references of no bytes", {.referenceSize = 0, .top = 2}},
        {"no objects", {.count = 0}},
        {"more objects than the table holds", {.count = 1ull << 60, .top = 2}},
        {"a top object past the count", {.top = 3}},
        {"a table inside the trailer", {.top = 2, .table = size - 20}},
        {"a table before the objects", {.top = 2, .table = 4}},
    };
    BinaryDocument base;
    base.add(BinaryDocument::ascii("k"));
    base.add(BinaryDocument::ascii("v"));
    base.add(base.dictionary({0}, {1}));
    // The rebuilt document equals the valid one byte for byte, so each trailer case differs from
    // it in the named fields alone.
    ASSERT_EQ(base.bytes({.top = 2}), valid);
    for (const auto& [name, trailer] : trailers) {
        cases.emplace_back(name, base.bytes(trailer));
    }
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(readBinaryPropertyList(bytes), std::nullopt) << name;
    }
}

TEST(BinaryPropertyList, HonoursTheDepthAndValueLimits) {
    // An array holds an array that holds one string twice: two levels, four values and two bytes
    // of copied text. Each call below sets only the limits it tests and leaves the others at their
    // defaults.
    BinaryDocument document;
    document.add(document.array({1}));
    document.add(document.array({2, 2}));
    document.add(BinaryDocument::ascii("x"));
    const std::string bytes = document.bytes();
    EXPECT_TRUE(readBinaryPropertyList(bytes, {.depth = 2, .values = 4}).has_value());
    EXPECT_FALSE(readBinaryPropertyList(bytes, {.depth = 1}).has_value());
    EXPECT_FALSE(readBinaryPropertyList(bytes, {.values = 3}).has_value()) << "a shared object counts each time";
    EXPECT_FALSE(readBinaryPropertyList(bytes, {.bytes = bytes.size() - 1}).has_value());
    EXPECT_TRUE(readBinaryPropertyList(bytes, {.textBytes = 2}).has_value());
    EXPECT_FALSE(readBinaryPropertyList(bytes, {.textBytes = 1}).has_value()) << "the shared string is copied twice";
}

// What the launchd stand-in does with libplist: parse, then visit every entry of every dictionary.
void visitWithLibplist(const std::string& bytes) {
    // Stays null when libplist does not accept the bytes, and then there is nothing to visit or
    // free.
    plist_t root = nullptr;
    ::plist_from_memory(bytes.c_str(), static_cast<std::uint32_t>(bytes.size()), &root);
    // A lambda cannot name itself, so it is handed itself as the first argument in order to
    // recurse.
    auto visit = [](auto& self, plist_t node) -> void {
        if (::plist_get_node_type(node) == PLIST_ARRAY) {
            for (std::uint32_t index = 0; index < ::plist_array_get_size(node); ++index) {
                self(self, ::plist_array_get_item(node, index));
            }
        } else if (::plist_get_node_type(node) == PLIST_DICT) {
            plist_dict_iter iterator = nullptr;
            ::plist_dict_new_iter(node, &iterator);
            for (plist_t value = nullptr;;) {
                char* key = nullptr;
                ::plist_dict_next_item(node, iterator, &key, &value);
                // The caller owns the key, while the value still belongs to the tree. Freeing
                // comes before the end check so that each way out of the loop has released it;
                // free accepts null.
                std::free(key);
                // A null value is how libplist reports that the entries are used up.
                if (value == nullptr) {
                    break;
                }
                self(self, value);
            }
            std::free(iterator);
        }
    };
    if (root != nullptr) {
        visit(visit, root);
        ::plist_free(root);
    }
}

TEST(LibplistGuard, KeepsTheNulKeyThatAbortsLibplistAwayFromIt) {
    const std::string hostile = fixture("nul-key-in-environment.binary.plist");
    // A death test runs the statement in a child process, so the abort does not end this one. The
    // empty pattern accepts any output.
    EXPECT_DEATH(visitWithLibplist(hostile), "") << "libplist asserts on the key's length";
    EXPECT_FALSE(libplistCanReadSafely(hostile));
    // Runs in this process, outside a death test: if the reader handed these bytes to libplist,
    // the whole test program would abort here.
    EXPECT_EQ(readPropertyList(hostile), std::nullopt);
    // One file of each form shows that the check does not simply refuse everything, and that
    // libplist gets through what the check accepts.
    for (const char* name :
         {"homebrew.mxcl.nginx.xml.plist", "homebrew.mxcl.nginx.binary.plist", "homebrew.mxcl.nginx.text.plist"}) {
        const std::string bytes = fixture(name);
        EXPECT_TRUE(libplistCanReadSafely(bytes)) << name;
        visitWithLibplist(bytes);
    }
}

// Runs `work` on a thread with a stack of `stackBytes`, as small as a secondary thread may get.
void onSmallStack(std::size_t stackBytes, void (*work)()) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    // A failed ASSERT returns at once, so a thread that did not start is not joined; this requires
    // a function that returns void. The work travels through the void* argument as a plain
    // function pointer, so a lambda passed here cannot capture anything.
    ASSERT_EQ(::pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      reinterpret_cast<void (*)()>(argument)();
                      return nullptr;
                  },
                  reinterpret_cast<void*>(work)),
              0);
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attributes);
}

// 15,000 nested arrays in 225 kB of XML: libplist recurses once per level and overflows a 512 KiB stack.
std::string deepXML() {
    return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">" + repeated("<array>", 15'000) +
           repeated("</array>", 15'000) + "</plist>";
}

TEST(LibplistGuard, KeepsDeeplyNestedXMLAwayFromIt) {
    // The overflow kills a process rather than a thread, so it too has to happen in the child of a
    // death test.
    EXPECT_DEATH(onSmallStack(512 * 1024,
                              [] {
                                  plist_t root = nullptr;
                                  const std::string xml = deepXML();
                                  ::plist_from_memory(xml.c_str(), static_cast<std::uint32_t>(xml.size()), &root);
                                  ::plist_free(root);
                              }),
                 "");
    EXPECT_FALSE(libplistCanReadSafely(deepXML()));
    // The same small stack in this process: the reader has to turn the text down without a
    // recursion of its own that goes as deep as the arrays.
    onSmallStack(512 * 1024, [] { EXPECT_EQ(readPropertyList(deepXML()), std::nullopt); });

    // The depth counts <array> and <dict> elements, not empty ones, comments or other tags.
    const std::string header = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
    // Three dictionaries inside one another and an array in the innermost make four levels.
    // Counting the two tags in the comment or the empty arrays would go past four, and the limit
    // of 4 below would refuse the text.
    const std::string atLimit = header + "<!-- <dict> <dict> -->" +
                                repeated("<dict><key>k</key><array/><key>d</key>", 3) + "<array>" +
                                "<string/></array>" + repeated("</dict>", 3) + "</plist>";
    EXPECT_TRUE(libplistCanReadSafely(atLimit, {.depth = 4}));
    // Reading it as well shows that the sample is a well-formed list, not merely text that the
    // scan lets through.
    EXPECT_TRUE(readPropertyList(atLimit, {.depth = 4}).has_value());
    EXPECT_FALSE(libplistCanReadSafely(atLimit, {.depth = 3}));
}

} // namespace
} // namespace fenmarl
