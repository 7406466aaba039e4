#include "assets/NETextureContainer.h"

#include "platform/NEPath.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/types.h>

namespace NETextureContainer
{

namespace
{

struct Lengths
{
    uint64_t head = 0; // A
    uint64_t tail = 0; // B
};

uint32_t Load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store32(uint8_t* p, uint64_t value)
{
    for (int i = 0; i < 4; ++i, value >>= 8) p[i] = static_cast<uint8_t>(value);
}

// The lengths of a container of `size` bytes whose first 8 bytes are at p; false when the blocks they
// name do not fit in it.
bool ReadLengths(const uint8_t* p, uint64_t size, Lengths* lengths)
{
    if (size < kLengthsBytes) return false;
    lengths->head = Load32(p);
    lengths->tail = Load32(p + 4);
    return kLengthsBytes + lengths->head + lengths->tail <= size; // at most 8 + 2 * (2^32 - 1): no overflow
}

// Room for the rebuilt image with its magic in place; the blocks go behind it.
void Prepare(const Lengths& lengths, std::vector<uint8_t>* image)
{
    image->assign(kMagicBytes + lengths.head + lengths.tail, 0);
    std::memcpy(image->data(), "DDS", kMagicBytes);
}

} // namespace

bool ContainerName(const std::string& name, std::string* containerName)
{
    if (name.empty()) return false;
    *containerName = name.substr(0, name.size() - 1) + "c";
    return true;
}

Result Unpack(const uint8_t* data, size_t size, std::vector<uint8_t>* image)
{
    Lengths lengths;
    if (!data || !ReadLengths(data, size, &lengths)) return Result::kDamaged;
    Prepare(lengths, image);
    const uint8_t* tail = data + kLengthsBytes;
    const uint8_t* head = tail + lengths.tail;
    std::memcpy(image->data() + kMagicBytes, head, lengths.head);
    std::memcpy(image->data() + kMagicBytes + lengths.head, tail, lengths.tail);
    return Result::kOk;
}

Result Read(const std::string& path, std::vector<uint8_t>* image)
{
    // A folder opens for reading here, unlike on the file systems games come from.
    FILE* file = NEPlatformIsDirectory(path) ? nullptr : NEPlatformFopen(path.c_str(), "rb");
    if (!file) return Result::kCannotOpen;
    uint8_t lengthBytes[kLengthsBytes];
    Lengths lengths;
    bool read = false;
    if (fseeko(file, 0, SEEK_END) == 0)
    {
        const off_t size = ftello(file);
        read = size >= 0 && fseeko(file, 0, SEEK_SET) == 0 &&
               std::fread(lengthBytes, 1, kLengthsBytes, file) == kLengthsBytes &&
               ReadLengths(lengthBytes, static_cast<uint64_t>(size), &lengths);
    }
    if (read)
    {
        Prepare(lengths, image);
        // The tail comes first in the file and goes behind the head in the image.
        read =
            std::fread(image->data() + kMagicBytes + lengths.head, 1, lengths.tail, file) == lengths.tail &&
            std::fread(image->data() + kMagicBytes, 1, lengths.head, file) == lengths.head;
    }
    std::fclose(file);
    if (!read)
    {
        image->clear();
        return Result::kDamaged;
    }
    return Result::kOk;
}

std::vector<uint8_t> Pack(const std::vector<uint8_t>& image, size_t headLength)
{
    if (image.size() < kMagicBytes || std::memcmp(image.data(), "DDS", kMagicBytes) != 0) return {};
    const uint64_t rest = image.size() - kMagicBytes;
    constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();
    if (headLength > rest || headLength > kLargest || rest - headLength > kLargest) return {};
    const auto head = image.begin() + static_cast<std::ptrdiff_t>(kMagicBytes);
    const auto tail = head + static_cast<std::ptrdiff_t>(headLength);

    std::vector<uint8_t> container(kLengthsBytes);
    Store32(container.data(), headLength);
    Store32(container.data() + 4, rest - headLength);
    container.insert(container.end(), tail, image.end());
    container.insert(container.end(), head, tail);
    return container;
}

} // namespace NETextureContainer
