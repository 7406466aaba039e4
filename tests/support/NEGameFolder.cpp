#include "tests/support/NEGameFolder.h"

#include <sstream>

namespace
{

void AppendVars(std::ostringstream& out, const std::string& vars)
{
    std::istringstream lines(vars);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out << "    <var " << line << "/>\n";
}

} // namespace

std::string NESettingsXml(const std::string& engineVars, const std::string& displayVars,
                          const std::string& pathVars, const std::string& displayAttributes)
{
    std::ostringstream out;
    out << "<settings>\n<engine>\n";
    AppendVars(out, engineVars);
    out << "</engine>\n<display_settings" << (displayAttributes.empty() ? "" : " ") << displayAttributes
        << ">\n";
    AppendVars(out, displayVars);
    out << "</display_settings>\n<paths>\n";
    AppendVars(out, pathVars);
    out << "</paths>\n</settings>\n";
    return out.str();
}

std::string NESmallGameSettings(const std::string& renderer, const std::string& extraEngineVars)
{
    return NESettingsXml(
        "caption=\"test game\"\nrenderer=\"" + renderer + "\"\n" + extraEngineVars,
        "width=\"64\"\nheight=\"48\"\nwindowed=\"true\"\nborders=\"true\"\nposx=\"-1\"\nposy=\"-1\"",
        "type=\"script\" path=\"Scripts\\\" exec=\"Main\"");
}
