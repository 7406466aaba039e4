// Resources of the headless device and surfaces with real pixel storage.
#include "platform/NED3D9Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- Resource lifetime ----

NED3D9Resource::NED3D9Resource(NED3D9Device* device, D3DPOOL pool) : m_device(device), m_pool(pool)
{
    // The device tracks each resource from construction to destruction, whatever its reference
    // counts; the destructor undoes both steps.
    m_device->Register(this);
    NED3D9CountObject(1);
}

NED3D9Resource::~NED3D9Resource()
{
    m_device->Unregister(this);
    NED3D9CountObject(-1);
}

// Public references are those the application holds. A contained surface passes them to its
// container, so holding one level keeps the whole texture alive. Going from 0 to 1 also takes one
// device reference, however many follow.
ULONG NED3D9Resource::AddPublic()
{
    if (m_container) return m_container->AddPublic();
    if (m_public++ == 0) m_device->AddRef();
    return m_public;
}

// Gives up the device reference when the last public one goes. The object itself survives while
// internal references remain, and can become public again through AddPublic.
ULONG NED3D9Resource::ReleasePublic()
{
    if (m_container) return m_container->ReleasePublic();
    if (m_public == 0) return 0; // an extra Release is ignored rather than freeing twice
    if (--m_public > 0) return m_public;
    // The pointer is saved because the object may be gone after the delete. The device is released
    // last, since the destructor still calls Unregister on it and this may be its final reference.
    NED3D9Device* device = m_device;
    if (m_internal == 0) delete this;
    device->Release();
    return 0;
}

// Internal references keep the object alive without touching the device's count, so unlike public
// ones they do not hold the device.
void NED3D9Resource::AddInternal()
{
    if (m_container)
        m_container->AddInternal();
    else
        ++m_internal;
}

void NED3D9Resource::ReleaseInternal()
{
    if (m_container)
    {
        m_container->ReleaseInternal();
        return;
    }
    if (m_internal == 0) return;
    // Whichever count reaches zero last does the deleting; ReleasePublic makes the mirror-image
    // test.
    if (--m_internal == 0 && m_public == 0) delete this;
}

// A contained surface reports its container's count, as both share one.
ULONG NED3D9Resource::PublicCount() const
{
    return m_container ? m_container->PublicCount() : m_public;
}

// ---- Surfaces ----

NED3D9Surface::NED3D9Surface(NED3D9Device* device, const NED3D9FormatInfo& format, UINT width, UINT height,
                             DWORD usage, D3DPOOL pool, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD multiSampleQuality, bool lockable)
    : NED3D9Resource(device, pool), m_format(format), m_width(width), m_height(height), m_usage(usage),
      m_multiSample(multiSample), m_multiSampleQuality(multiSampleQuality), m_lockable(lockable),
      m_pitch(NED3D9Pitch(format, width)), m_bits(NED3D9SurfaceBytes(format, width, height), 0)
{
}

HRESULT NED3D9Surface::QueryInterface(REFIID, void** object)
{
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT NED3D9Surface::GetDevice(IDirect3DDevice9** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    Device()->AddRef();
    *device = Device();
    return D3D_OK;
}

HRESULT NED3D9Surface::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = m_format.format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = m_usage;
    desc->Pool = Pool();
    desc->MultiSampleType = m_multiSample;
    desc->MultiSampleQuality = m_multiSampleQuality;
    desc->Width = m_width;
    desc->Height = m_height;
    return D3D_OK;
}

// Hands out a pointer straight into the pixel storage, so writes take effect at once and
// UnlockRect has nothing to copy back. One lock at a time is allowed, whatever the rectangle, and
// the flags are ignored.
HRESULT NED3D9Surface::LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD)
{
    if (!lockedRect || m_locked || !m_lockable) return D3DERR_INVALIDCALL;
    RECT area = rect ? *rect : Bounds();
    // Empty and inverted rectangles are refused along with those reaching outside the surface.
    if (area.left < 0 || area.top < 0 || area.left >= area.right || area.top >= area.bottom ||
        area.right > static_cast<LONG>(m_width) || area.bottom > static_cast<LONG>(m_height))
        return D3DERR_INVALIDCALL;
    size_t offset;
    if (m_format.kind == NED3D9FormatInfo::kCompressed)
    {
        // Compressed data is addressed in blocks of 4 by 4 pixels, so the corner must fall on a
        // block. Left 8 and top 4 give one pitch plus two blocks, with bytes counting a block
        // rather than a pixel.
        if (area.left % 4 || area.top % 4) return D3DERR_INVALIDCALL;
        offset =
            static_cast<size_t>(area.top / 4) * m_pitch + static_cast<size_t>(area.left / 4) * m_format.bytes;
    }
    else
        offset = static_cast<size_t>(area.top) * m_pitch + static_cast<size_t>(area.left) * m_format.bytes;
    lockedRect->Pitch = static_cast<INT>(m_pitch);
    lockedRect->pBits = m_bits.data() + offset;
    m_locked = true;
    return D3D_OK;
}

HRESULT NED3D9Surface::UnlockRect()
{
    if (!m_locked) return D3DERR_INVALIDCALL;
    m_locked = false;
    return D3D_OK;
}

// Encodes the colour once and copies the bytes to each pixel. The area is not checked here, so it
// must lie inside the surface, and a pixel must fit the 16-byte buffer.
void NED3D9Surface::FillColour(const RECT& area, D3DCOLOR color)
{
    float rgba[4];
    NED3D9ColorToFloats(color, rgba);
    uint8_t pixel[16];
    NED3D9EncodePixel(m_format, rgba, pixel);
    const size_t bytes = m_format.bytes;
    for (LONG y = area.top; y < area.bottom; ++y)
    {
        uint8_t* row = Pixel(static_cast<UINT>(area.left), static_cast<UINT>(y));
        for (LONG x = area.left; x < area.right; ++x, row += bytes) std::memcpy(row, pixel, bytes);
    }
}

// Depth and stencil are encoded separately into the same pixel, so clearing one can leave the
// other as it was.
void NED3D9Surface::FillDepthStencil(const RECT& area, bool depth, float z, bool stencil, DWORD stencilValue)
{
    for (LONG y = area.top; y < area.bottom; ++y)
        for (LONG x = area.left; x < area.right; ++x)
        {
            uint8_t* pixel = Pixel(static_cast<UINT>(x), static_cast<UINT>(y));
            if (depth) NED3D9EncodeDepth(m_format, z, pixel);
            if (stencil) NED3D9EncodeStencil(m_format, stencilValue, pixel);
        }
}

// Takes one of three routes: a row copy when format and size match, point sampling for any filter
// but linear, or a linear blend. Both rectangles must be non-empty and inside their surfaces.
void NED3D9Surface::StretchFrom(const NED3D9Surface& source, const RECT& from, const RECT& to,
                                D3DTEXTUREFILTERTYPE filter)
{
    const LONG sw = from.right - from.left, sh = from.bottom - from.top;
    const LONG dw = to.right - to.left, dh = to.bottom - to.top;
    // Formats are compared by address, not by content.
    const bool sameFormat = &source.m_format == &m_format;
    const size_t bytes = m_format.bytes;

    if (sameFormat && sw == dw && sh == dh)
    {
        for (LONG y = 0; y < dh; ++y)
            std::memcpy(Pixel(static_cast<UINT>(to.left), static_cast<UINT>(to.top + y)),
                        source.Pixel(static_cast<UINT>(from.left), static_cast<UINT>(from.top + y)),
                        static_cast<size_t>(dw) * bytes);
        return;
    }

    float rgba[4];
    if (filter != D3DTEXF_LINEAR)
    {
        // Point sampling takes the source pixel under the centre of each destination pixel.
        for (LONG y = 0; y < dh; ++y)
        {
            // Integer arithmetic keeps the centre exact, and 64 bits keep the product from
            // overflowing. Shrinking 4 rows to 2 picks rows 1 and 3. As 2y + 1 is below 2dh, the
            // result stays inside the source.
            const LONG sy = from.top + static_cast<LONG>((2 * int64_t(y) + 1) * sh / (2 * int64_t(dh)));
            for (LONG x = 0; x < dw; ++x)
            {
                const LONG sx = from.left + static_cast<LONG>((2 * int64_t(x) + 1) * sw / (2 * int64_t(dw)));
                const uint8_t* in = source.Pixel(static_cast<UINT>(sx), static_cast<UINT>(sy));
                uint8_t* out = Pixel(static_cast<UINT>(to.left + x), static_cast<UINT>(to.top + y));
                // Equal formats copy the raw bytes, which avoids any rounding through floats.
                if (sameFormat)
                    std::memcpy(out, in, bytes);
                else
                {
                    NED3D9DecodePixel(source.m_format, in, rgba);
                    NED3D9EncodePixel(m_format, rgba, out);
                }
            }
        }
        return;
    }

    // Linear filtering blends the four source pixels around the centre of each destination pixel,
    // clamped to the source rectangle so nothing outside it bleeds in.
    auto axis = [](LONG d, LONG dSize, LONG sSize, LONG& i0, LONG& i1, float& t)
    {
        // Pixel centres lie at half positions, hence the 0.5 added and taken off. Stretching 2
        // pixels to 4, d = 0 gives u = -0.25, and d = 1 gives 0.25, a blend of pixels 0 and 1 with
        // weight 0.25 on the second.
        const float u =
            (static_cast<float>(d) + 0.5f) * static_cast<float>(sSize) / static_cast<float>(dSize) - 0.5f;
        // floor is needed because a cast would turn -0.25 into 0 and make the weight negative.
        // Here the base is -1, and both indices clamp to pixel 0, so the weight no longer matters.
        const float base = std::floor(u);
        t = u - base;
        i0 = std::clamp(static_cast<LONG>(base), LONG(0), sSize - 1);
        i1 = std::clamp(static_cast<LONG>(base) + 1, LONG(0), sSize - 1);
    };
    for (LONG y = 0; y < dh; ++y)
    {
        LONG y0, y1;
        float ty;
        axis(y, dh, sh, y0, y1, ty);
        for (LONG x = 0; x < dw; ++x)
        {
            LONG x0, x1;
            float tx;
            axis(x, dw, sw, x0, x1, tx);
            float c00[4], c10[4], c01[4], c11[4];
            NED3D9DecodePixel(source.m_format, source.Pixel(from.left + x0, from.top + y0), c00);
            NED3D9DecodePixel(source.m_format, source.Pixel(from.left + x1, from.top + y0), c10);
            NED3D9DecodePixel(source.m_format, source.Pixel(from.left + x0, from.top + y1), c01);
            NED3D9DecodePixel(source.m_format, source.Pixel(from.left + x1, from.top + y1), c11);
            for (int c = 0; c < 4; ++c)
            {
                // Blends along x on both rows, then between the rows along y, for each channel in
                // turn.
                const float top = c00[c] + (c10[c] - c00[c]) * tx;
                const float bottom = c01[c] + (c11[c] - c01[c]) * tx;
                rgba[c] = top + (bottom - top) * ty;
            }
            NED3D9EncodePixel(m_format, rgba,
                              Pixel(static_cast<UINT>(to.left + x), static_cast<UINT>(to.top + y)));
        }
    }
}
