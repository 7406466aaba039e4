// The debug font of the headless stand-in: it keeps its description and logs what it is asked to draw.
#include "platform/NED3D9Device.h"
#include "platform/NED3DX.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Measures and logs text as if each character filled a cell of one fixed size, with no glyphs
// involved. D3DXCreateFontIndirectA checks its arguments and makes a font that copies the
// description and holds a reference on the device until it is destroyed. DrawTextA logs first,
// then works out the height, and the width on request, from that description.
constexpr INT kDefaultLineHeight = 16;

class NED3DXFont final : public NED3D9Counted<ID3DXFont>
{
public:
    NED3DXFont(IDirect3DDevice9* device, const D3DXFONT_DESCA& desc) : m_device(device), m_desc(desc)
    {
        // The caller's array may be full with no terminator, so the copy is cut to 31 characters.
        m_desc.FaceName[LF_FACESIZE - 1] = '\0';
        m_device->AddRef();
    }
    ~NED3DXFont() override { m_device->Release(); }

    HRESULT GetDevice(IDirect3DDevice9** device) override
    {
        if (!device) return D3DERR_INVALIDCALL;
        m_device->AddRef();
        *device = m_device;
        return D3D_OK;
    }

    HRESULT GetDescA(D3DXFONT_DESCA* desc) override
    {
        if (!desc) return D3DERR_INVALIDCALL;
        *desc = m_desc;
        return D3D_OK;
    }

    // With Height -12 and Width 0, a line is 12 high and a character 6 wide. "ab\ncde" then has
    // two lines and a longest run of 3, so the answer is 24 and DT_CALCRECT sets right to left +
    // 18.
    INT DrawTextA(ID3DXSprite* sprite, LPCSTR text, INT count, RECT* rect, DWORD format,
                  D3DCOLOR color) override
    {
        // A count of zero or more is used as it stands, so that many characters must be readable.
        const std::string shown = !text       ? std::string()
                                  : count < 0 ? std::string(text)
                                              : std::string(text, count);
        NED3D9Call call(this, "DrawTextA",
                        {NED3D9Ptr(sprite), text ? NED3D9Text(shown.c_str()) : NED3D9Ptr(nullptr),
                         NED3D9Int(count), NED3D9Rect(rect), NED3D9Int(format), NED3D9Int(color)});
        // Nothing to measure: the rectangle stays untouched, even with DT_CALCRECT.
        if (call.Injected() || shown.empty()) return 0;

        // A negative height is valid in font descriptions, hence the absolute value.
        const INT lineHeight = m_desc.Height != 0 ? std::abs(m_desc.Height) : kDefaultLineHeight;
        const INT charWidth =
            m_desc.Width != 0 ? static_cast<INT>(m_desc.Width) : std::max(1, lineHeight / 2);
        INT lines = 1;
        size_t longest = 0, current = 0;
        for (char c : shown)
        {
            // Under DT_SINGLELINE a newline counts as an ordinary character and widens the line.
            if (c == '\n' && !(format & DT_SINGLELINE))
            {
                ++lines;
                current = 0;
            }
            else
                longest = std::max(longest, ++current);
        }
        const INT height = lines * lineHeight;
        if ((format & DT_CALCRECT) && rect)
        {
            rect->right = rect->left + static_cast<LONG>(longest) * charWidth;
            rect->bottom = rect->top + height;
        }
        return height;
    }

    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }

private:
    IDirect3DDevice9* m_device;
    D3DXFONT_DESCA m_desc;
};

} // namespace

HRESULT D3DXCreateFontIndirectA(IDirect3DDevice9* device, const D3DXFONT_DESCA* desc, ID3DXFont** font)
{
    // strnlen stops at the array's end when the name has no terminator.
    const std::string face = desc ? std::string(desc->FaceName, strnlen(desc->FaceName, LF_FACESIZE)) : "";
    NED3D9Call call(device, "D3DXCreateFontIndirectA",
                    {NED3D9Ptr(device), desc ? NED3D9Text(face.c_str()) : NED3D9Ptr(nullptr),
                     NED3D9Int(desc ? desc->Height : 0), NED3D9Ptr(font)});
    if (font) *font = nullptr;
    if (call.Injected()) return call.InjectedResult();
    if (!device || !desc || !font) return call.Return(D3DERR_INVALIDCALL);
    *font = new NED3DXFont(device, *desc);
    return call.Return(D3D_OK);
}
