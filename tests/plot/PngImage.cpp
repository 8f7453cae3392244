/*
 * Decodes PNG files in memory without an image library, so that tests can look at sizes and
 * colours. The signature and header are checked first, then the chunks are walked, their checksums
 * compared and the IDAT data joined into one zlib stream. Inflate expands that stream block by
 * block through a bit reader and canonical Huffman tables, with one output buffer shared by all
 * blocks, because copies may reach back into earlier ones. The row filters are then undone from
 * top to bottom, since each row may depend on the finished one above. Malformed or unsupported
 * input ends in an exception.
 */
#include "PngImage.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quarnix::test {

namespace {

// Declared noreturn so that a function such as Decode may end with this call and needs no return
// value.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("PNG: " + what); }

// ---------------------------------------------------------------------------
// DEFLATE (RFC 1951), decoded canonically code length by code length, after
// the structure of Mark Adler's reference decoder "puff" (zlib contrib/puff).

constexpr int kMaxBits = 15;

// Keeps a reference to the data, which must outlive the reader. Between calls buffer_ holds the
// count_ unread bits of the last byte taken, always fewer than 8.
class BitReader {
public:
    explicit BitReader(const std::vector<std::uint8_t>& data, std::size_t start)
        : data_(data), pos_(start) {}

    // Takes fields from the low end of each byte. From the byte 0x05, Bits(1) gives 1 and Bits(2)
    // then gives 2. A request for 0 bits reads nothing and returns 0, which the symbols without
    // extra bits rely on.
    std::uint32_t Bits(int need) {
        std::uint64_t value = buffer_;
        while (count_ < need) {
            if (pos_ >= data_.size()) Fail("deflate data ends early");
            value |= static_cast<std::uint64_t>(data_[pos_++]) << count_;
            count_ += 8;
        }
        buffer_ = value >> need;
        count_ -= need;
        return static_cast<std::uint32_t>(value & ((1ULL << need) - 1));
    }
    // Since less than one byte is buffered, this drops just the rest of the current byte; pos_
    // already points at the next.
    void AlignToByte() {
        buffer_ = 0;
        count_ = 0;
    }
    // Reads past the bit buffer, so AlignToByte has to come first or buffered bits would be
    // returned later, out of order.
    std::uint8_t Byte() {
        if (pos_ >= data_.size()) Fail("deflate data ends early");
        return data_[pos_++];
    }
    std::size_t Position() const { return pos_; }

private:
    const std::vector<std::uint8_t>& data_;
    std::size_t pos_;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

struct Huffman {
    // count[n] is the number of symbols with an n-bit code, and count[0] those without a code. The
    // symbols are sorted by code length and then by value, which is enough to decode without
    // storing the codes.
    std::array<int, kMaxBits + 1> count{};
    std::vector<int> symbol;
};

/// Builds the canonical code from code lengths; returns the number of unused
/// codes (0: complete), negative when over-subscribed.
int Build(Huffman& h, const int* lengths, int n) {
    h.count.fill(0);
    h.symbol.assign(static_cast<std::size_t>(n), 0);
    for (int s = 0; s < n; ++s) h.count[static_cast<std::size_t>(lengths[s])]++;
    // No symbol has a code. This counts as complete, as a block without copies needs no distances;
    // decoding with such a table fails after 15 bits.
    if (h.count[0] == n) return 0;
    // left is the number of codes still free at the current length, doubling with each added bit.
    // Lengths 1, 2, 2 give 2 - 1 = 1, then 2 - 2 = 0, a complete code; three 1-bit codes give 2 -
    // 3 = -1.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[static_cast<std::size_t>(len)];
        if (left < 0) return left;
    }
    // offsets[n] is where the symbols of length n begin. For lengths 2, 1, 2 the offsets are 0 for
    // one bit and 1 for two, and the sorted symbols are 1, 0, 2.
    std::array<std::size_t, kMaxBits + 1> offsets{};
    for (std::size_t len = 1; len < kMaxBits; ++len)
        offsets[len + 1] = offsets[len] + static_cast<std::size_t>(h.count[len]);
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) h.symbol[offsets[static_cast<std::size_t>(lengths[s])]++] = s;
    return left;
}

// Code bits arrive with the highest first, so they are read singly. first is the lowest code of
// the current length and index the position of its symbol. With the sorted symbols 1, 0, 2 from
// above, the bits 1, 1 do not match at length 1; at length 2 code is 3, first is 2 and index is 1,
// which selects symbol[2] = 2.
int Decode(BitReader& in, const Huffman& h) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        code |= static_cast<int>(in.Bits(1));
        const int count = h.count[static_cast<std::size_t>(len)];
        if (code - count < first) return h.symbol[static_cast<std::size_t>(index + (code - first))];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    Fail("invalid Huffman code");
}

// Indexed by the length symbol minus 257. Symbol 265 is index 8: base 11 and one extra bit, so a
// length of 11 or 12.
constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself: symbol 4 has base 5 and one extra bit, so a distance of 5
// or 6.
constexpr int kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                   33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Appends one block's data to out, which must still hold everything from earlier blocks, as
// distances count back from its end.
void Codes(BitReader& in, std::vector<std::uint8_t>& out, const Huffman& lengths, const Huffman& distances) {
    for (;;) {
        int symbol = Decode(in, lengths);
        if (symbol < 256) {
            out.push_back(static_cast<std::uint8_t>(symbol));
            continue;
        }
        if (symbol == 256) return;
        symbol -= 257;
        // The fixed code has 288 symbols, so 286 and 287 can be decoded although the tables have
        // no entry for them.
        if (symbol >= 29) Fail("invalid length symbol");
        const int length = kLengthBase[symbol] + static_cast<int>(in.Bits(kLengthExtra[symbol]));
        symbol = Decode(in, distances);
        if (symbol < 0 || symbol >= 30) Fail("invalid distance symbol");
        const auto distance =
            static_cast<std::size_t>(kDistanceBase[symbol] + static_cast<int>(in.Bits(kDistanceExtra[symbol])));
        if (distance > out.size()) Fail("distance too far back");
        // Copies one byte at a time because source and target may overlap. With distance 1 and
        // length 5 the last byte is repeated five times, each copy reading the one just written.
        for (int i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
}

void Stored(BitReader& in, std::vector<std::uint8_t>& out) {
    in.AlignToByte();
    // Little-endian 16-bit fields; one read per statement keeps the order.
    unsigned length = in.Byte();
    length |= static_cast<unsigned>(in.Byte()) << 8;
    unsigned complement = in.Byte();
    complement |= static_cast<unsigned>(in.Byte()) << 8;
    // The second field is the bitwise complement of the first: a length of 5 must be followed by
    // 0xfffa.
    if (length != (~complement & 0xffffu)) Fail("stored block length mismatch");
    for (unsigned i = 0; i < length; ++i) out.push_back(in.Byte());
}

void Fixed(BitReader& in, std::vector<std::uint8_t>& out) {
    int lengths[288];
    int s = 0;
    for (; s < 144; ++s) lengths[s] = 8;
    for (; s < 256; ++s) lengths[s] = 9;
    for (; s < 280; ++s) lengths[s] = 7;
    for (; s < 288; ++s) lengths[s] = 8;
    Huffman length_code;
    Build(length_code, lengths, 288);
    int distance_lengths[30];
    // Thirty 5-bit codes leave two of the 32 free. Build reports that as incomplete, which is
    // expected here; either free code ends in an exception in Decode.
    for (int& l : distance_lengths) l = 5;
    Huffman distance_code;
    Build(distance_code, distance_lengths, 30);
    Codes(in, out, length_code, distance_code);
}

void Dynamic(BitReader& in, std::vector<std::uint8_t>& out) {
    // The code-length lengths are sent in this order and may stop early; those not sent keep the
    // zero from the initialiser.
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = static_cast<int>(in.Bits(5)) + 257;
    const int ndist = static_cast<int>(in.Bits(5)) + 1;
    const int ncode = static_cast<int>(in.Bits(4)) + 4;
    // The fields allow up to 288 and 32. After this check the sum is at most 316 and fits the
    // array of 320.
    if (nlen > 286 || ndist > 30) Fail("bad code counts");
    int lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<int>(in.Bits(3));
    // The first 19 entries of lengths serve as scratch space. The table is built before the loop
    // below overwrites them, and nlen is at least 257, so none of the old values survive.
    Huffman code_code;
    if (Build(code_code, lengths, 19) != 0) Fail("incomplete code-length code");

    int index = 0;
    // Both sets of lengths are read as one sequence, since a repeat may run from the first into
    // the second. Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and
    // 18 writes 11 to 138.
    while (index < nlen + ndist) {
        int symbol = Decode(in, code_code);
        if (symbol < 16) {
            lengths[index++] = symbol;
            continue;
        }
        int length = 0;
        if (symbol == 16) {
            if (index == 0) Fail("repeat with no previous length");
            length = lengths[index - 1];
            symbol = 3 + static_cast<int>(in.Bits(2));
        } else if (symbol == 17) {
            symbol = 3 + static_cast<int>(in.Bits(3));
        } else {
            symbol = 11 + static_cast<int>(in.Bits(7));
        }
        if (index + symbol > nlen + ndist) Fail("too many code lengths");
        while (symbol-- > 0) lengths[index++] = length;
    }
    // Without a code for symbol 256 the block could not end.
    if (lengths[256] == 0) Fail("no end-of-block code");
    Huffman length_code;
    int left = Build(length_code, lengths, nlen);
    // An incomplete code is accepted only if no length exceeds 1, which leaves a single 1-bit
    // code. The distance code below is held to the same rule.
    if (left < 0 || (left > 0 && nlen != length_code.count[0] + length_code.count[1])) Fail("bad literal code");
    Huffman distance_code;
    left = Build(distance_code, lengths + nlen, ndist);
    if (left < 0 || (left > 0 && ndist != distance_code.count[0] + distance_code.count[1]))
        Fail("bad distance code");
    Codes(in, out, length_code, distance_code);
}

// ---------------------------------------------------------------------------

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) Fail("truncated");
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

/// CRC-32 of ISO 3309 / ITU-T V.42, the chunk checksum of PNG (ISO/IEC 15948).
std::uint32_t Crc32(const std::string& bytes, std::size_t from, std::size_t count) {
    // Works from the low bit up with the reversed polynomial. The expression 0u - (crc & 1u) is
    // all ones or zero, so the polynomial is applied only when the bit shifted out was 1.
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<unsigned char>(bytes[from + i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 15 the estimate is 15 and c is returned. The estimate may leave the byte range, but the result
// is always one of the three inputs.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& data) {
    // Two header bytes and the four checksum bytes are the least a stream can hold.
    if (data.size() < 6) Fail("zlib stream too short");
    const unsigned cmf = data[0];
    const unsigned flg = data[1];
    // Accepts only the deflate method, without a preset dictionary; the two bytes as a big-endian
    // number must be divisible by 31, as 0x789c = 31 * 996 is.
    if ((cmf & 0x0f) != 8 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) Fail("bad zlib header");
    BitReader in(data, 2);
    std::vector<std::uint8_t> out;
    unsigned last = 0;
    do {
        last = in.Bits(1);
        switch (in.Bits(2)) {
            case 0: Stored(in, out); break;
            case 1: Fixed(in, out); break;
            case 2: Dynamic(in, out); break;
            default: Fail("invalid block type");
        }
    } while (last == 0);
    // Adler-32 (RFC 1950) of the inflated bytes, stored big-endian after the
    // last block on a byte boundary.
    in.AlignToByte();
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t byte : out) {
        a = (a + byte) % 65521u;
        b = (b + a) % 65521u;
    }
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored = (stored << 8) | in.Byte();
    if (stored != ((b << 16) | a)) Fail("Adler-32 mismatch");
    return out;
}

void PngSize(const std::string& bytes, std::uint32_t& width, std::uint32_t& height) {
    // Signature 8, length 4, type 4, header data 13 and checksum 4 make 33 bytes, so DecodePng may
    // read the header fields up to offset 28 without further checks.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0) Fail("no PNG signature");
    if (BigEndian(bytes, 8) != 13 || bytes.compare(12, 4, "IHDR") != 0) Fail("first chunk is not IHDR");
    width = BigEndian(bytes, 16);
    height = BigEndian(bytes, 20);
}

PngImage DecodePng(const std::string& bytes) {
    PngImage image;
    PngSize(bytes, image.width, image.height);
    const auto bit_depth = static_cast<unsigned char>(bytes[24]);
    const auto colour_type = static_cast<unsigned char>(bytes[25]);
    const auto interlace = static_cast<unsigned char>(bytes[28]);
    if (bit_depth != 8 || (colour_type != 2 && colour_type != 6) || interlace != 0)
        Fail("only 8-bit RGB or RGBA without interlacing is read");
    image.channels = colour_type == 2 ? 3 : 4;

    std::vector<std::uint8_t> compressed;
    bool ended = false;
    // Starts at the header chunk again, because PngSize does not compare its checksum. Each chunk
    // takes 12 bytes beside its data, and anything after IEND is ignored.
    for (std::size_t at = 8; at < bytes.size() && !ended;) {
        const std::uint32_t length = BigEndian(bytes, at);
        if (at + 12 + length > bytes.size()) Fail("chunk runs past the end");
        const std::string type = bytes.substr(at + 4, 4);
        // The checksum covers the type and the data but not the length field.
        if (Crc32(bytes, at + 4, 4 + length) != BigEndian(bytes, at + 8 + length)) Fail("CRC mismatch in " + type);
        // The IDAT chunks are pieces of one zlib stream that may be cut anywhere, so they are
        // joined before inflating.
        if (type == "IDAT") compressed.insert(compressed.end(), bytes.begin() + static_cast<long>(at) + 8,
                                              bytes.begin() + static_cast<long>(at + 8 + length));
        ended = type == "IEND";
        at += 12 + length;
    }
    if (!ended) Fail("no IEND chunk");

    const std::vector<std::uint8_t> raw = Inflate(compressed);
    const std::size_t stride = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
    // Each row has a filter byte in front: an RGB image 2 pixels wide has a stride of 6 and 7
    // bytes per row.
    if (raw.size() != (stride + 1) * image.height) Fail("image data has the wrong size");
    image.pixels.resize(stride * image.height);
    const auto bpp = static_cast<std::size_t>(image.channels);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* line = &raw[y * (stride + 1) + 1];
        std::uint8_t* row = &image.pixels[y * stride];
        // Points into the finished pixels, not the filtered data, as the filters refer to
        // reconstructed values.
        const std::uint8_t* above = y > 0 ? &image.pixels[(y - 1) * stride] : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // The bytes to the left, above and above left, each one pixel away; outside the image
            // they count as 0.
            const int a = x >= bpp ? row[x - bpp] : 0;
            const int b = above != nullptr ? above[x] : 0;
            const int c = above != nullptr && x >= bpp ? above[x - bpp] : 0;
            int predictor = 0;
            switch (filter) {
                case 0: predictor = 0; break;
                case 1: predictor = a; break;
                case 2: predictor = b; break;
                case 3: predictor = (a + b) / 2; break;
                case 4: predictor = Paeth(a, b, c); break;
                default: Fail("unknown filter type");
            }
            // The sum wraps modulo 256, as the filters require: 200 + 100 is stored as 44.
            row[x] = static_cast<std::uint8_t>(line[x] + predictor);
        }
    }
    return image;
}

// Packs each pixel as 0xRRGGBB. The alpha byte of RGBA is skipped, so pixels that differ only in
// transparency count as one colour.
std::set<std::uint32_t> PngImage::Colours() const {
    std::set<std::uint32_t> colours;
    const auto bpp = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i + bpp <= pixels.size(); i += bpp)
        colours.insert((static_cast<std::uint32_t>(pixels[i]) << 16) |
                       (static_cast<std::uint32_t>(pixels[i + 1]) << 8) | pixels[i + 2]);
    return colours;
}

}  // namespace quarnix::test
