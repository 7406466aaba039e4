/*
 * Computes MD5 digests over data that arrives in pieces of any size. Update collects bytes in a
 * 64-byte buffer and runs the block transform each time it fills, so only an unfinished block
 * waits between calls. Final pads that remainder, adds the bit length, writes out the state and
 * resets the object. The running state, the buffer and the byte count change together, and the
 * count modulo 64 tells how much of the buffer is in use.
 */
#include "engine/MD5.h"

#include <cstring>

namespace
{

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// floor(|sin(i + 1)| * 2^32) for the 64 steps.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr size_t kLengthOffset = 56; // where the bit length starts in the last block

// Valid for 1 to 31 bits only: with 0 or 32 one of the shifts would be by the full width of the
// word, which is undefined. The amounts in kShift run from 4 to 23.
inline uint32_t RotateLeft(uint32_t value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

} // namespace

void MD5::Decode(const unsigned char block[kBlockSize], uint32_t words[16])
{
    for (int i = 0; i < 16; ++i)
    {
        const unsigned char* b = block + 4 * i;
        // Shifting bytes together gives the same words on any host byte order and needs no
        // alignment: bytes 01 02 03 04 become 0x04030201. The casts keep the shift by 24 out of
        // signed int.
        words[i] = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                   (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
}

void MD5::Transform(uint32_t state[4], const uint32_t words[16])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step)
    {
        // The round picks the mixing function, the row of shifts and the order in which the words
        // are read. Step 17 is in round 1 and reads word (5 * 17 + 1) % 16 = 6; step 49 is in
        // round 3 and reads word 343 % 16 = 7.
        const int round = step / 16;
        uint32_t f;
        int index;
        switch (round)
        {
            case 0:
                f = (b & c) | (~b & d);
                index = step;
                break;
            case 1:
                f = (b & d) | (c & ~d);
                index = (5 * step + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                index = (3 * step + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                index = (7 * step) % 16;
                break;
        }
        const uint32_t rotated = RotateLeft(a + f + kSine[step] + words[index], kShift[round][step % 4]);
        // The order matters: each register takes its neighbour's old value before that neighbour
        // is overwritten, and b changes last.
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // Adding to the old state, rather than replacing it, chains each block to those before it. The
    // sums wrap modulo 2^32, as the algorithm requires.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5::SetBitLength(uint32_t words[16], uint64_t bitLength)
{
    words[14] = static_cast<uint32_t>(bitLength);
    words[15] = static_cast<uint32_t>(bitLength >> 32);
}

void MD5::Init()
{
    std::memcpy(m_state, kInitialState, sizeof(m_state));
    std::memset(m_buffer, 0, sizeof(m_buffer));
    m_length = 0;
}

void MD5::TransformBuffer()
{
    uint32_t words[16];
    Decode(m_buffer, words);
    Transform(m_state, words);
}

void MD5::Update(const void* data, size_t length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Taken before m_length grows, because the old total gives the fill of the buffer. With 10
    // bytes waiting and 100 fed, 54 complete a block and 46 stay, which matches 110 % 64.
    size_t used = static_cast<size_t>(m_length % kBlockSize);
    m_length += length;
    while (length > 0)
    {
        size_t take = kBlockSize - used < length ? kBlockSize - used : length;
        std::memcpy(m_buffer + used, bytes, take);
        bytes += take;
        length -= take;
        used += take;
        if (used == kBlockSize)
        {
            // A full block is consumed at once, so the buffer has at least one free byte whenever
            // Update returns. Final relies on that for its marker byte.
            TransformBuffer();
            used = 0;
        }
    }
}

void MD5::Final(unsigned char digest[kDigestSize])
{
    // Padding goes straight into the buffer and not through Update, so the length counts message
    // bytes only.
    const uint64_t bitLength = m_length * 8;
    size_t used = static_cast<size_t>(m_length % kBlockSize);
    m_buffer[used++] = 0x80;
    // Fewer than 8 bytes left for the length: pad out this block and use one more.
    if (used > kLengthOffset)
    {
        // A 55-byte message leaves used at 56 and fits one block; a 56-byte message leaves it at
        // 57 and takes this path.
        std::memset(m_buffer + used, 0, kBlockSize - used);
        TransformBuffer();
        used = 0;
    }
    std::memset(m_buffer + used, 0, kBlockSize - used);
    uint32_t words[16];
    Decode(m_buffer, words);
    // The length goes in after decoding, directly as words, replacing the zeros that the padding
    // left in the last 8 bytes.
    SetBitLength(words, bitLength);
    Transform(m_state, words);

    for (size_t i = 0; i < 4; ++i)
        for (size_t byte = 0; byte < 4; ++byte)
            digest[4 * i + byte] = static_cast<unsigned char>(m_state[i] >> (8 * byte));
    Init();
}

void MD5::Digest(const void* data, size_t length, unsigned char digest[kDigestSize])
{
    MD5 md5;
    md5.Update(data, length);
    md5.Final(digest);
}

std::string NEMD5Encrypt(const std::string& text)
{
    unsigned char digest[MD5::kDigestSize];
    MD5::Digest(text.data(), text.size(), digest);
    // The size is passed explicitly because a digest can contain zero bytes, which would cut short
    // a string built from the pointer alone.
    return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}
