// Class signatures: a CRC-32 over the layout-relevant parts of class descriptions. Offsets, names of
// classes, sizes, defaults and attributes stay out, so that two builds that describe a class alike agree.
#include "physics/base/io/hkCrc32StreamWriter.h"
#include "physics/base/io/hkOArchive.h"
#include "physics/base/reflection/hkClass.h"

#include <cstring>

namespace
{
// Writes the characters without the terminating zero. Adding a length or a terminator would change
// the signatures of all classes.
void writeText(hkOArchive& archive, const char* text)
{
    archive.writeRaw(text, 1, int(strlen(text)));
}

void writeMemberSignature(hkOArchive& archive, hkStreamWriter* writer, const hkClassMember& member)
{
    int type = member.getType();
    int subtype = member.getSubType();
    int flags = member.getFlags();
    int extra = 0;

    // Example: a subtype of 4 bytes flips bit 32 of the flags, one of 1 byte flips bit 8. The
    // subtype is then cleared, as its size is already in the flags.
    if (type == hkClassMember::TYPE_ENUM || type == hkClassMember::TYPE_FLAGS)
    {
        // The storage size in bits tells a one-byte enumeration from a four-byte one.
        flags ^= 8 * hkClassMember::getClassMemberTypeProperties(subtype).m_size;
        subtype = 0;
    }
    // The codes shift down one place to make room for TYPE_ZERO: an ignored TYPE_ARRAY (22) of
    // TYPE_REAL (11) is written as 19, 22, 11. The flag itself is dropped because the type code
    // now tells it.
    if (flags & hkClassMember::SERIALIZE_IGNORED)
    {
        flags &= ~hkClassMember::SERIALIZE_IGNORED;
        extra = subtype;
        subtype = type;
        type = hkClassMember::TYPE_ZERO;
    }

    const hkClass* cls = member.getClass();
    // Embedded classes are written in full with their parents, since their layout is part of this
    // one. Pointers are left out: classes that point at each other would recurse without end. The
    // test asks the member, as the local type may have become TYPE_ZERO.
    if (cls && member.getType() != hkClassMember::TYPE_POINTER &&
        member.getSubType() != hkClassMember::TYPE_POINTER)
    {
        for (const hkClass* c = cls; c; c = c->getParent()) c->writeSignature(writer);
    }
    if (member.getEnumClass()) member.getEnumClass()->writeSignature(writer);

    writeText(archive, member.getName());
    archive.write16u(hkUint16(type));
    archive.write16u(hkUint16(subtype));
    if (extra) archive.write16u(hkUint16(extra));
    archive.write16u(hkUint16(member.getCstyleArraySize()));
    archive.write16u(hkUint16(flags));
}
} // namespace

void hkClassEnum::writeSignature(hkStreamWriter* writer) const
{
    hkOArchive archive(writer);
    writeText(archive, m_name);
    for (int i = 0; i < m_numItems; ++i)
    {
        writeText(archive, m_items[i].m_name);
        archive.write32u(hkUint32(m_items[i].m_value));
    }
    archive.write32u(hkUint32(m_numItems));
}

hkUint32 hkClassEnum::getSignature() const
{
    hkCrc32StreamWriter crc;
    writeSignature(&crc);
    return crc.getCrc();
}

// Parents are left to the callers, which walk the chain themselves.
void hkClass::writeSignature(hkStreamWriter* writer) const
{
    hkOArchive archive(writer);
    archive.write32u(hkUint32(m_numImplementedInterfaces));
    for (int i = 0; i < m_numDeclaredEnums; ++i) m_declaredEnums[i].writeSignature(writer);
    archive.write32u(hkUint32(m_numDeclaredEnums));
    for (int i = 0; i < m_numDeclaredMembers; ++i)
        writeMemberSignature(archive, writer, m_declaredMembers[i]);
    archive.write32u(hkUint32(m_numDeclaredMembers));
}

hkUint32 hkClass::getSignature(int signatureFlags) const
{
    hkCrc32StreamWriter crc;
    for (const hkClass* c = this; c; c = (signatureFlags & SIGNATURE_LOCAL) ? nullptr : c->m_parent)
        c->writeSignature(&crc);
    return crc.getCrc();
}
