// A bounded XML parser for stream descriptions, and XML escaping.
#include "XdfXml.h"

#include <cstdint>
#include <cstring>

namespace xdf {

namespace {

// Turns XML text into a tree of XmlElement by recursive descent, and escapes text for the way
// back. ParseXml clears the root and runs a Parser, whose methods share one position, _at, and
// move it forward over what they accept. Element reads a tag and passes its body to Content, which
// calls Element again for each child. A method that fails sets _error and returns false, the
// callers pass that straight up, and Document adds the byte position to the message.
constexpr int kMaxDepth = 64;

bool IsNameChar(char c)
{
    // Bytes from 0x80 up are parts of UTF-8 sequences and are let through undecoded, so names may
    // hold non-ASCII letters. The cast matters where char is signed, as such bytes would be
    // negative there.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The lead byte tells the sequence length and each later byte carries six bits: 0xe9 gives 0xc0 |
// 3 and 0x80 | 0x29, which is c3 a9. The caller keeps code at or below 0x10ffff, the most that
// four bytes are used for.
void AppendUtf8(uint32_t code, std::string* out)
{
    if (code < 0x80) {
        *out += char(code);
    } else if (code < 0x800) {
        *out += char(0xc0 | (code >> 6));
        *out += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        *out += char(0xe0 | (code >> 12));
        *out += char(0x80 | ((code >> 6) & 0x3f));
        *out += char(0x80 | (code & 0x3f));
    } else {
        *out += char(0xf0 | (code >> 18));
        *out += char(0x80 | ((code >> 12) & 0x3f));
        *out += char(0x80 | ((code >> 6) & 0x3f));
        *out += char(0x80 | (code & 0x3f));
    }
}

// Keeps a reference to the text, not a copy, so the string must outlive the parser. _at never
// passes the end of the text, which StartsWith relies on, as compare throws for a position beyond
// it.
class Parser {
public:
    explicit Parser(const std::string& text) : _text(text) {}

    bool Document(XmlElement* root, std::string* error)
    {
        SkipMisc();
        if (!Element(root, 0))
            return Fail(error);
        SkipMisc();
        // Only blanks, comments and the like may follow the root; a second element or loose text
        // is an error.
        if (_at != _text.size()) {
            _error = "text after the root element";
            return Fail(error);
        }
        return true;
    }

private:
    // Returns false so that callers can return its result directly; error may be null here.
    bool Fail(std::string* error)
    {
        if (error)
            *error = _error + " at byte " + std::to_string(_at);
        return false;
    }

    bool StartsWith(const char* prefix) const { return _text.compare(_at, std::strlen(prefix), prefix) == 0; }

    // Skips up to and past the terminator; false when it never comes.
    bool SkipPast(const char* terminator)
    {
        const size_t end = _text.find(terminator, _at);
        if (end == std::string::npos)
            return false;
        _at = end + std::strlen(terminator);
        return true;
    }

    void SkipBlanks()
    {
        while (_at < _text.size() && IsBlank(_text[_at]))
            ++_at;
    }

    // Blanks, comments, processing instructions and a doctype between elements.
    void SkipMisc()
    {
        for (;;) {
            SkipBlanks();
            if (StartsWith("<?") || StartsWith("<!--") || StartsWith("<!DOCTYPE")) {
                const char* end = StartsWith("<?") ? "?>" : StartsWith("<!--") ? "-->" : ">";
                // Without a terminator the position goes to the end, so the loop stops and the
                // caller finds no element or, after the root, nothing left.
                if (!SkipPast(end))
                    _at = _text.size();
                continue;
            }
            return;
        }
    }

    // Stops at the first byte that cannot be in a name and leaves it for the caller to judge.
    bool Name(std::string* name)
    {
        const size_t start = _at;
        while (_at < _text.size() && IsNameChar(_text[_at]))
            ++_at;
        *name = _text.substr(start, _at - start);
        if (name->empty())
            _error = "an element name was expected";
        return !name->empty();
    }

    // Attributes are skipped, but their quotes must close.
    bool SkipAttributes(bool* selfClosing)
    {
        for (;;) {
            SkipBlanks();
            if (_at >= _text.size()) {
                _error = "a tag is not closed";
                return false;
            }
            if (StartsWith("/>")) {
                _at += 2;
                *selfClosing = true;
                return true;
            }
            if (_text[_at] == '>') {
                ++_at;
                *selfClosing = false;
                return true;
            }
            std::string attribute;
            if (!Name(&attribute))
                return false;
            SkipBlanks();
            if (_at >= _text.size() || _text[_at] != '=') {
                _error = "an attribute has no value";
                return false;
            }
            ++_at;
            SkipBlanks();
            if (_at >= _text.size() || (_text[_at] != '"' && _text[_at] != '\'')) {
                _error = "an attribute value is not quoted";
                return false;
            }
            // The opening quote is stepped over first, so the search finds the closing one. The
            // zero makes it a C string for SkipPast, and the other kind of quote may occur inside
            // the value.
            const char quote[2] = {_text[_at++], 0};
            if (!SkipPast(quote)) {
                _error = "an attribute value is not closed";
                return false;
            }
        }
    }

    bool Entity(std::string* out)
    {
        const size_t end = _text.find(';', _at);
        // Limits the name to 11 characters, so a stray & is reported instead of pairing with a
        // semicolon far off.
        if (end == std::string::npos || end - _at > 12) {
            _error = "an entity is not closed";
            return false;
        }
        const std::string name = _text.substr(_at + 1, end - _at - 1);
        _at = end + 1;
        static const struct { const char* name; char value; } kNamed[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& named : kNamed)
            if (name == named.name) {
                *out += named.value;
                return true;
            }
        // For &#x20AC; the name is #x20AC, the digits 20AC are read in base 16, and the code
        // 0x20ac is appended as three UTF-8 bytes.
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string digits = name.substr(hex ? 2 : 1);
            char* stop = nullptr;
            const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
            // The number must use up all the digits and lie within Unicode; zero is refused too.
            if (!digits.empty() && *stop == 0 && code > 0 && code <= 0x10ffff) {
                AppendUtf8(uint32_t(code), out);
                return true;
            }
        }
        _error = "unknown entity &" + name + ";";
        return false;
    }

    // Starts just after the opening tag and ends just after the matching closing one. Text on both
    // sides of a child is joined: <a>x<b/>y</a> gives a the text xy. The longer markers are tested
    // before a plain <, which would otherwise be taken for a child.
    bool Content(XmlElement* element, int depth)
    {
        for (;;) {
            if (_at >= _text.size()) {
                _error = "element <" + element->name + "> is not closed";
                return false;
            }
            if (StartsWith("</")) {
                _at += 2;
                std::string closing;
                if (!Name(&closing))
                    return false;
                SkipBlanks();
                if (closing != element->name || _at >= _text.size() || _text[_at] != '>') {
                    _error = "</" + closing + "> closes <" + element->name + ">";
                    return false;
                }
                ++_at;
                return true;
            }
            if (StartsWith("<!--") || StartsWith("<?")) {
                if (!SkipPast(StartsWith("<!--") ? "-->" : "?>")) {
                    _error = "a comment is not closed";
                    return false;
                }
                continue;
            }
            if (StartsWith("<![CDATA[")) {
                const size_t start = _at + 9;
                if (!SkipPast("]]>")) {
                    _error = "a CDATA section is not closed";
                    return false;
                }
                // _at is now past the three-byte terminator: for <![CDATA[ab]]> at 0, start is 9
                // and _at is 14, so 14 - 3 - 9 = 2 bytes are copied, with no entities decoded.
                element->text += _text.substr(start, _at - 3 - start);
                continue;
            }
            if (_text[_at] == '<') {
                element->children.emplace_back();
                // The pointer into children stays valid during the call, because the recursion
                // adds only to the child's own vector.
                if (!Element(&element->children.back(), depth + 1))
                    return false;
                continue;
            }
            if (_text[_at] == '&') {
                if (!Entity(&element->text))
                    return false;
                continue;
            }
            element->text += _text[_at++];
        }
    }

    bool Element(XmlElement* element, int depth)
    {
        // The root has depth 0, so depths 0 to 63 pass. The limit bounds the recursion and with it
        // the stack that a hostile or broken document can use.
        if (depth >= kMaxDepth) {
            _error = "elements nest deeper than 64";
            return false;
        }
        if (_at >= _text.size() || _text[_at] != '<') {
            _error = "an element was expected";
            return false;
        }
        ++_at;
        if (!Name(&element->name))
            return false;
        bool selfClosing = false;
        if (!SkipAttributes(&selfClosing))
            return false;
        return selfClosing || Content(element, depth);
    }

    const std::string& _text;
    size_t _at = 0;
    std::string _error;
};

} // namespace

// The pointer refers into this element's children, so it is valid only while that vector is
// unchanged.
const XmlElement* XmlElement::Child(const std::string& childName) const
{
    for (const XmlElement& child : children)
        if (child.name == childName)
            return &child;
    return nullptr;
}

std::string XmlElement::ChildText(const std::string& childName) const
{
    const XmlElement* child = Child(childName);
    return child ? child->text : std::string();
}

std::string XmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // The cast keeps UTF-8 bytes from counting as control characters where char is signed.
            const bool control = static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
            out += control ? '?' : c;
        }
    }
    return out;
}

bool ParseXml(const std::string& document, XmlElement* root, std::string* error)
{
    *root = XmlElement{};
    // After a failure root holds whatever was read up to that point.
    return Parser(document).Document(root, error);
}

} // namespace xdf
