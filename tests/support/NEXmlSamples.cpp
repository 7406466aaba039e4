/*
 * Produces XML text for the readers under test, from fixed literals, from loops that stress one
 * dimension, and from a seeded random generator. RandomElement appends to one string as it
 * recurses, closing each element after its children, so the tags balance. NEXmlMeshDescription
 * instead repeats a material pattern until a requested size is reached.
 */
#include "tests/support/NEXmlSamples.h"

#include <cstdio>
#include <random>

namespace
{

std::string Format(const char* format, double a, double b, double c)
{
    // snprintf cuts off longer output and still ends it with a zero.
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), format, a, b, c);
    return buffer;
}

// A random tree over a small alphabet of names, so that names repeat and interleave.
void RandomElement(std::mt19937& random, int depth, std::string* out)
{
    static const char* const kNames[] = {"a", "b", "node", "var", "item", "x"};
    static const char* const kValues[] = {"", "1", "a", "true", "0.5 1 2", "node", "long value with blanks"};
    // Gives 0 to n - 1, so the counts passed for the two tables below must equal their lengths.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::string name = kNames[pick(6)];
    *out += "<" + name;
    // Numbered names k0, k1, k2 keep attributes unique within an element, as XML requires. The
    // digit added to each value means that none is empty.
    int attributes = pick(4);
    for (int i = 0; i < attributes; ++i)
        *out += " k" + std::to_string(i) + "=\"" + kValues[pick(7)] + std::to_string(pick(3)) + "\"";
    // The root has depth 0 and elements at depth 5 get no children, so the recursion ends after
    // six levels.
    int children = depth < 5 ? pick(5) : 0;
    // A childless element takes the short form about half the time; otherwise it continues to a
    // start and end tag, perhaps with text between them.
    if (children == 0 && pick(2) == 0)
    {
        *out += "/>";
        return;
    }
    *out += ">";
    if (pick(3) == 0) *out += "text " + std::to_string(pick(100));
    for (int i = 0; i < children; ++i) RandomElement(random, depth + 1, out);
    *out += "</" + name + ">";
}

} // namespace

std::vector<NEXmlSample> NEXmlSampleDocuments()
{
    // A hex escape takes in every hex digit that follows it, so the blank after each UTF-8
    // sequence also ends the escape.
    std::vector<NEXmlSample> samples = {
        {"golden.xml", "<a x=\"1\"><b x=\"2\"/></a>"},
        {"root_only.xml", "<root/>"},
        {"settings.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- game settings -->\n<settings>\n"
         "  <engine><var caption=\"NE sample\"/><var renderer=\"low\" sound=\"true\"/></engine>\n"
         "  <display_settings user_xml=\"false\"><var width=\"800\"/><var height=\"600\"/>"
         "<!-- inner --><var posx=\"-1\" posy=\"-1\"/></display_settings>\n"
         "  <paths><var type=\"script\" path=\"Scripts\\\" exec=\"Main\"/></paths>\n</settings>\n"},
        {"text.xml",
         "<doc><title>Hello</title><p>one<b>two</b>three</p><code><![CDATA[<not> & element]]></code>"
         "<?pi data?><empty></empty></doc>"},
        {"entities.xml",
         "<r amp=\"a &amp; b\" lt=\"&lt;&gt;\" quote=\"say &quot;hi&quot;\" num=\"&#65;&#x42;\">"
         "<caf\xC3\xA9 name=\"\xE2\x98\xBA smile\"/><q apos='it&apos;s'/></r>"},
        {"interleaved.xml",
         "<p><a i=\"0\"/><a i=\"1\"/><b i=\"2\"/><a i=\"3\"/><c a=\"b\" b=\"a\"/><b i=\"b\"/></p>"},
        {"empty_values.xml", "<e a=\"\" b=\"\" c=\" \"><f/><f a=\"\"/></e>"},
        {"whitespace.xml", "\n\n  <root   attr = \"v\"  >\n\t<child\n  x=\"1\"\n/>\n</root>\n\n"},
    };

    std::string many = "<many";
    // Names differ while values repeat every seven: attr0 and attr7 are both "0".
    for (int i = 0; i < 40; ++i) many += " attr" + std::to_string(i) + "=\"" + std::to_string(i % 7) + "\"";
    many += "/>";
    samples.push_back({"many_attributes.xml", many});

    std::string deep;
    // Both loops need the same count, or the tags would not balance.
    for (int i = 0; i < 200; ++i) deep += "<level d=\"" + std::to_string(i % 10) + "\">";
    for (int i = 0; i < 200; ++i) deep += "</level>";
    samples.push_back({"deep.xml", deep});

    std::string wide = "<list>";
    // Every third element is an "other", which makes 2000 items and 1000 others; the item numbers
    // run 0, 1, 3, 4, 6.
    for (int i = 0; i < 3000; ++i)
        wide += i % 3 == 2 ? "<other/>" : "<item n=\"" + std::to_string(i) + "\"/>";
    wide += "</list>";
    samples.push_back({"wide.xml", wide});

    // One generator runs through all four documents, so an extra draw in an early one changes
    // those after it.
    std::mt19937 random(20240611);
    for (int i = 0; i < 4; ++i)
    {
        std::string text;
        RandomElement(random, 0, &text);
        samples.push_back({"random" + std::to_string(i) + ".xml", text});
    }
    return samples;
}

std::string NEXmlMeshDescription(size_t bytes)
{
    static const char* const kSlots[] = {"texDiffuse", "texNormal", "texSpecular"};
    std::string text =
        "<?xml version=\"1.0\"?>\n<mesh>\n  <engine><model file=\"Models\\level.nem\"/></engine>\n";
    // The size is tested before each material, so the last one is always completed and the text
    // can exceed the request. A size below the opening text's length gives no materials.
    for (int m = 0; text.size() < bytes; ++m)
    {
        text += "  <material name=\"material" + std::to_string(m) + "\">\n";
        text += "    <shader file=\"" + std::string(m % 2 ? "Forward" : "Deferred") + "\" pass=\"" +
                std::to_string(m % 4) + "\">\n";
        for (int p = 0; p < 6; ++p)
        {
            // For m = 5 and p = 4 the value is "0.500 2.000 0.750", the last from 20 % 17 = 3
            // times 0.25.
            text += "      <param name=\"param" + std::to_string(p) + "\" value=\"" +
                    Format("%.3f %.3f %.3f", (m % 50) * 0.1, p * 0.5, (m * p % 17) * 0.25) + "\"/>\n";
        }
        text += "    </shader>\n";
        // The three slots of a material name the same file, and file names repeat after 300
        // materials.
        for (const char* slot : kSlots)
            text += "    <texture slot=\"" + std::string(slot) + "\" file=\"Textures\\t" +
                    std::to_string(m % 300) + ".dds\"/>\n";
        text += "  </material>\n";
    }
    text += "</mesh>\n";
    return text;
}
