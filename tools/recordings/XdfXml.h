// The small part of XML that stream descriptions need: escaping text, and a
// bounded parser into a tree of elements.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace xdf {

struct XmlElement {
    std::string name;
    std::string text; // the element's own character data, entities decoded
    std::vector<XmlElement> children;

    // The first child of that name, or null.
    const XmlElement* Child(const std::string& childName) const;
    // The text of the first child of that name, or "" when there is none.
    std::string ChildText(const std::string& childName) const;
};

// &, <, >, " and ' as entities; control characters other than tab and line
// breaks are not allowed in XML 1.0 and become '?'.
std::string XmlEscape(const std::string& text);

// Parses one document (an optional <?xml ...?> declaration, then one root
// element). Comments, processing instructions and attributes are skipped.
// False, with the reason in error, for text that is not well formed or that
// nests deeper than 64 elements.
bool ParseXml(const std::string& document, XmlElement* root, std::string* error);

} // namespace xdf
