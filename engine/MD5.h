// The MD5 message digest of RFC 1321, one-shot or fed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class MD5
{
public:
    static constexpr size_t kDigestSize = 16;
    static constexpr size_t kBlockSize = 64;

    MD5() { Init(); }

    // The digest of `length` bytes: the four state words, each least significant byte first.
    static void Digest(const void* data, size_t length, unsigned char digest[kDigestSize]);

    // The same in steps: Init, any number of Updates, then Final (which leaves the object to Init).
    void Init();
    void Update(const void* data, size_t length);
    void Final(unsigned char digest[kDigestSize]);

    // 64 bytes into sixteen little-endian words.
    static void Decode(const unsigned char block[kBlockSize], uint32_t words[16]);
    // The 64 steps of one block on the state words A to D.
    static void Transform(uint32_t state[4], const uint32_t words[16]);
    // The message length in bits, in words 14 and 15 of the last block, low word first.
    static void SetBitLength(uint32_t words[16], uint64_t bitLength);

private:
    void TransformBuffer();

    uint32_t m_state[4];
    unsigned char m_buffer[kBlockSize];
    uint64_t m_length; // bytes fed so far
};

// The digest of every byte of the text (zero bytes included), as 16 raw bytes.
std::string NEMD5Encrypt(const std::string& text);
