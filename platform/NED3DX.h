// The subset of the Direct3D utility library that the engine calls, in our own words: the maths
// (NED3DXMath.h), the debug font, whose text is logged and not drawn, and saving surfaces as real
// TGA, JPG, PNG and BMP files.
#pragma once

#include "platform/NED3D9.h"
#include "platform/NED3DXMath.h"

constexpr HRESULT D3DXERR_INVALIDDATA = MAKE_D3DHRESULT(2905);

// ---- Fonts ----

constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FF_DONTCARE = 0;
constexpr UINT FW_DONTCARE = 0;
constexpr UINT FW_NORMAL = 400;
constexpr UINT FW_BOLD = 700;

constexpr DWORD DT_TOP = 0x00000000;
constexpr DWORD DT_LEFT = 0x00000000;
constexpr DWORD DT_CENTER = 0x00000001;
constexpr DWORD DT_RIGHT = 0x00000002;
constexpr DWORD DT_VCENTER = 0x00000004;
constexpr DWORD DT_BOTTOM = 0x00000008;
constexpr DWORD DT_WORDBREAK = 0x00000010;
constexpr DWORD DT_SINGLELINE = 0x00000020;
constexpr DWORD DT_NOCLIP = 0x00000100;
constexpr DWORD DT_CALCRECT = 0x00000400;

constexpr int LF_FACESIZE = 32;

struct D3DXFONT_DESCA
{
    INT Height;
    UINT Width;
    UINT Weight;
    UINT MipLevels;
    BOOL Italic;
    BYTE CharSet;
    BYTE OutputPrecision;
    BYTE Quality;
    BYTE PitchAndFamily;
    CHAR FaceName[LF_FACESIZE];
};

// Sprites batch the font's glyphs; the headless font takes only null.
class ID3DXSprite;

class ID3DXFont : public IUnknown
{
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT GetDescA(D3DXFONT_DESCA* desc) = 0;
    // Logs the text, its rectangle, format and colour and answers the height of the text: one line
    // height per line (DT_CALCRECT also widens the rectangle to the text's extent). A count of -1
    // means a zero-terminated text.
    virtual INT DrawTextA(ID3DXSprite* sprite, LPCSTR text, INT count, RECT* rect, DWORD format,
                          D3DCOLOR color) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};
typedef ID3DXFont* LPD3DXFONT;
typedef ID3DXSprite* LPD3DXSPRITE;

HRESULT D3DXCreateFontIndirectA(IDirect3DDevice9* device, const D3DXFONT_DESCA* desc, ID3DXFont** font);

// ---- Image files ----

enum D3DXIMAGE_FILEFORMAT : DWORD
{
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_PPM = 5,
    D3DXIFF_DIB = 6,
    D3DXIFF_HDR = 7,
    D3DXIFF_PFM = 8,
};

// Writes the rectangle (null: the whole surface) of any colour surface, lockable or not, as a TGA,
// JPG, PNG or BMP file; the name goes through NEPlatformPath. Formats with alpha keep it (except in
// JPG); float formats are clamped to 0..1. D3DERR_INVALIDCALL for other file formats, depth or
// compressed surfaces, a rectangle outside the surface, or a file that cannot be written.
HRESULT D3DXSaveSurfaceToFileA(LPCSTR destFile, D3DXIMAGE_FILEFORMAT destFormat,
                               IDirect3DSurface9* srcSurface, const PALETTEENTRY* srcPalette,
                               const RECT* srcRect);

// ---- Textures from files in memory ----

// Creates a managed texture of the image's size, format and mip levels and fills every level with
// its pixels. DDS images only (NEDDS.h); anything else is D3DXERR_INVALIDDATA. A cube-map image
// gives its +X face.
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataSize,
                                          IDirect3DTexture9** texture);
// The same for a cube map; an image without all six faces is D3DXERR_INVALIDDATA.
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, LPCVOID srcData, UINT srcDataSize,
                                              IDirect3DCubeTexture9** cubeTexture);
// An empty texture, as IDirect3DDevice9::CreateTexture makes it.
HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture);

// ---- Effects ----
//
// Compiled effect files cannot be run here. The stand-in effect loads any file that exists (an empty
// file included) and fails like the real call for a missing one. It answers parameter, technique and
// pass queries by name with stable handles, keeps every value set on it, and records every set,
// Begin, pass and commit in the call log (NED3D9Test.h), where tests can also declare an effect whose
// named parameters or passes are missing, or whose compilation fails.

typedef LPCSTR D3DXHANDLE;

constexpr DWORD D3DXSHADER_OPTIMIZATION_LEVEL3 = 0x8000;
constexpr DWORD D3DXFX_NOT_CLONEABLE = 0x0800;
constexpr DWORD D3DXFX_DONOTSAVESTATE = 0x0001;

struct D3DXMACRO
{
    LPCSTR Name;
    LPCSTR Definition;
};

// Include handlers are only ever passed as null.
class ID3DXInclude;

class ID3DXBuffer : public IUnknown
{
public:
    virtual LPVOID GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};

// Effects created into one pool share it; the stand-in pool holds nothing else.
class ID3DXEffectPool : public IUnknown
{
};

class ID3DXEffect : public IUnknown
{
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT GetPool(ID3DXEffectPool** pool) = 0;

    // Null when the effect lacks the parameter. Top-level parameters only: parent must be null.
    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) = 0;
    virtual D3DXHANDLE GetTechnique(UINT index) = 0;
    virtual D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) = 0;
    virtual D3DXHANDLE GetPassByName(D3DXHANDLE technique, LPCSTR name) = 0;

    // Setters take handles the effect handed out.
    virtual HRESULT SetValue(D3DXHANDLE parameter, LPCVOID data, UINT bytes) = 0;
    virtual HRESULT SetFloat(D3DXHANDLE parameter, FLOAT value) = 0;
    virtual HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* vector) = 0;
    virtual HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* matrix) = 0;
    // The effect holds a reference on the texture until another one (or null) replaces it.
    virtual HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) = 0;

    // Begin, then BeginPass and EndPass for each pass, then End; CommitChanges sends what was set.
    virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
    virtual HRESULT BeginPass(UINT pass) = 0;
    virtual HRESULT CommitChanges() = 0;
    virtual HRESULT EndPass() = 0;
    virtual HRESULT End() = 0;

    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

typedef ID3DXBuffer* LPD3DXBUFFER;
typedef ID3DXEffectPool* LPD3DXEFFECTPOOL;
typedef ID3DXEffect* LPD3DXEFFECT;
typedef ID3DXInclude* LPD3DXINCLUDE;

HRESULT D3DXCreateBuffer(DWORD bytes, ID3DXBuffer** buffer);
HRESULT D3DXCreateEffectPool(ID3DXEffectPool** pool);
// A missing file fails without an error buffer; a declared compile error fails with the compiler's
// text in *compilationErrors (when the caller asks for it).
HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* device, LPCSTR srcFile, const D3DXMACRO* defines,
                                  ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool,
                                  ID3DXEffect** effect, ID3DXBuffer** compilationErrors);
