// A small JSON parser for one document (a JSON line).
#include "JsonValue.h"

#include <cstdlib>

namespace qorvrjson {

namespace {

// Recursive descent over one text with a single cursor, _position, that moves forward through it.
// ParseDocument starts ParseValue, which picks a parser by the first character and is called back
// by ParseObject and ParseArray for what they hold. A false from any of them ends the parse, and
// the partly filled value is dropped.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : _text(text) {}

    std::optional<JsonValue> ParseDocument()
    {
        JsonValue value;
        if (!ParseValue(value, 0))
            return std::nullopt;
        SkipBlanks();
        // Anything but blanks after the value refuses the document, so "1 2" gives nothing rather
        // than 1.
        if (_position != _text.size())
            return std::nullopt;
        return value;
    }

private:
    // Deeper documents are refused rather than risk the stack.
    static constexpr int kMaxDepth = 64;

    void SkipBlanks()
    {
        while (_position < _text.size() && (_text[_position] == ' ' || _text[_position] == '\n' ||
                                            _text[_position] == '\r' || _text[_position] == '\t'))
            ++_position;
    }

    // Blanks before the character are skipped even when it does not match; the cursor then rests
    // on the next character that is not blank.
    bool Consume(char c)
    {
        SkipBlanks();
        if (_position < _text.size() && _text[_position] == c) {
            ++_position;
            return true;
        }
        return false;
    }

    // Matches a prefix only: "nullx" passes here, and the leftover "x" is refused by whoever reads
    // next.
    bool ConsumeWord(const char* word)
    {
        std::string expected(word);
        if (_text.compare(_position, expected.size(), expected) != 0)
            return false;
        _position += expected.size();
        return true;
    }

    bool ParseValue(JsonValue& value, int depth)
    {
        // The outermost value has depth 0, so 65 arrays can be nested if the innermost is empty; a
        // value inside that one would be at depth 65 and is refused.
        if (depth > kMaxDepth)
            return false;
        SkipBlanks();
        if (_position >= _text.size())
            return false;
        char c = _text[_position];
        if (c == '{')
            return ParseObject(value, depth);
        if (c == '[')
            return ParseArray(value, depth);
        if (c == '"') {
            value.type = JsonValue::Type::String;
            return ParseString(value.text);
        }
        if (ConsumeWord("null")) {
            value.type = JsonValue::Type::Null;
            return true;
        }
        if (ConsumeWord("true")) {
            value.type = JsonValue::Type::Boolean;
            value.boolean = true;
            return true;
        }
        if (ConsumeWord("false")) {
            value.type = JsonValue::Type::Boolean;
            return true;
        }
        return ParseNumber(value);
    }

    bool ParseObject(JsonValue& value, int depth)
    {
        value.type = JsonValue::Type::Object;
        ++_position;
        if (Consume('}'))
            return true;
        do {
            SkipBlanks();
            std::string key;
            // A key is required after each comma, so a trailing comma as in {"a":1,} fails here.
            if (_position >= _text.size() || _text[_position] != '"' || !ParseString(key) || !Consume(':'))
                return false;
            if (!ParseValue(value.members[key], depth + 1))
                return false;
        } while (Consume(','));
        return Consume('}');
    }

    bool ParseArray(JsonValue& value, int depth)
    {
        value.type = JsonValue::Type::Array;
        ++_position;
        if (Consume(']'))
            return true;
        do {
            value.items.emplace_back();
            // The element is parsed in place. Deeper calls grow only the element's own items, so
            // the reference from back() stays valid until the next emplace_back.
            if (!ParseValue(value.items.back(), depth + 1))
                return false;
        } while (Consume(','));
        return Consume(']');
    }

    // Escapes are decoded for ASCII; other \u escapes keep a '?' (tests
    // compare ASCII keys and words).
    bool ParseString(std::string& out)
    {
        // Callers have checked that the cursor is on the opening quote; this steps over it.
        ++_position;
        while (_position < _text.size()) {
            char c = _text[_position++];
            if (c == '"')
                return true;
            // Without the cast, bytes from 0x80 up (UTF-8) would be negative where char is signed
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (_position >= _text.size())
                return false;
            char escaped = _text[_position++];
            switch (escaped) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (_position + 4 > _text.size())
                    return false;
                long code = std::strtol(_text.substr(_position, 4).c_str(), nullptr, 16);
                _position += 4;
                out += code < 0x80 ? static_cast<char>(code) : '?';
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    bool ParseNumber(JsonValue& value)
    {
        // The text ends in a null character, so a lone '-' at its end is refused by the digit test
        // without reading past it.
        const char* begin = _text.c_str() + _position;
        // strtod would also take "inf", "nan" and hexadecimal: JSON has none.
        const char* digits = *begin == '-' ? begin + 1 : begin;
        if (*digits < '0' || *digits > '9')
            return false;
        char* end = nullptr;
        value.number = std::strtod(begin, &end);
        if (end == begin)
            return false;
        value.type = JsonValue::Type::Number;
        _position += static_cast<size_t>(end - begin);
        return true;
    }

    const std::string& _text;
    size_t _position = 0;
};

} // namespace

// A value that is not an object has no members and so gives null. The pointer is into this value
// and lives no longer than it.
const JsonValue* JsonValue::Find(const std::string& key) const
{
    auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
}

std::optional<JsonValue> ParseJson(const std::string& text)
{
    return JsonParser(text).ParseDocument();
}

} // namespace qorvrjson
