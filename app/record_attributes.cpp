#include "app/record_attributes.h"

#include "app/metadata.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace {

using Kind = Hdf5Attribute::Kind;

class Parser {
public:
    Parser(const std::string& text, const std::vector<std::string>& skip,
           std::vector<Hdf5Attribute>* out)
        : m_p(text.data()), m_end(text.data() + text.size()), m_skip(skip), m_out(out) {}

    bool Record(std::string* why) {
        if (!Object("", 0)) {
            *why = m_why + " at byte " + std::to_string(m_at);
            return false;
        }
        Space();
        if (m_p != m_end) {
            *why = "text after the record at byte " + std::to_string(m_at);
            return false;
        }
        return true;
    }

private:
    bool Fail(const char* why) {
        if (m_why.empty())
            m_why = why;
        return false;
    }
    void Space() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            Next();
    }
    void Next() {
        ++m_p;
        ++m_at;
    }
    bool Take(char c) {
        Space();
        if (m_p == m_end || *m_p != c)
            return false;
        Next();
        return true;
    }
    static void Utf8(uint32_t code, std::string* out) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | code >> 6);
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | code >> 12);
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | code >> 18);
            *out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool Hex4(uint32_t* code) {
        if (m_end - m_p < 4)
            return Fail("a \\u escape cut short");
        unsigned value = 0;
        const auto r = std::from_chars(m_p, m_p + 4, value, 16);
        if (r.ptr != m_p + 4)
            return Fail("a \\u escape that is not four hex digits");
        for (int i = 0; i < 4; ++i)
            Next();
        *code = value;
        return true;
    }
    bool String(std::string* out) {
        if (!Take('"'))
            return Fail("a string expected");
        while (m_p != m_end && *m_p != '"') {
            const char c = *m_p;
            Next();
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("a control character in a string");
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (m_p == m_end)
                break;
            const char e = *m_p;
            Next();
            switch (e) {
            case '"':
            case '\\':
            case '/':
                *out += e;
                break;
            case 'b':
                *out += '\b';
                break;
            case 'f':
                *out += '\f';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'u': {
                uint32_t code = 0;
                if (!Hex4(&code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00 && m_end - m_p >= 6 && m_p[0] == '\\' &&
                    m_p[1] == 'u') {
                    Next();
                    Next();
                    uint32_t low = 0;
                    if (!Hex4(&low))
                        return false;
                    code = low >= 0xDC00 && low < 0xE000
                               ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)
                               : 0xFFFD;
                } else if (code >= 0xD800 && code < 0xE000) {
                    code = 0xFFFD;
                }
                Utf8(code, out);
                break;
            }
            default:
                return Fail("an unknown escape in a string");
            }
        }
        if (m_p == m_end)
            return Fail("a string without its closing quote");
        Next();
        return true;
    }
    // A number, true, false, null or string into a; lists and objects not.
    bool Scalar(Hdf5Attribute* a) {
        Space();
        if (m_p == m_end)
            return Fail("a value expected");
        if (*m_p == '"') {
            a->kind = Kind::kText;
            return String(&a->text);
        }
        for (const char* word : {"true", "false", "null"}) {
            const std::string w = word;
            if (static_cast<std::size_t>(m_end - m_p) >= w.size() &&
                w.compare(0, w.size(), m_p, w.size()) == 0) {
                for (std::size_t i = 0; i < w.size(); ++i)
                    Next();
                a->kind = w == "null" ? Kind::kNull : Kind::kBool;
                a->flag = w == "true";
                return true;
            }
        }
        const char* start = m_p;
        while (m_p != m_end && (std::isdigit(static_cast<unsigned char>(*m_p)) || *m_p == '-' ||
                                *m_p == '+' || *m_p == '.' || *m_p == 'e' || *m_p == 'E'))
            Next();
        const std::string number(start, m_p);
        if (number.empty())
            return Fail("a value expected");
        if (number.find_first_of(".eE") == std::string::npos) {
            const auto r =
                std::from_chars(number.data(), number.data() + number.size(), a->integer);
            if (r.ec == std::errc() && r.ptr == number.data() + number.size()) {
                a->kind = Kind::kInteger;
                return true;
            }
        }
        const auto r = std::from_chars(number.data(), number.data() + number.size(), a->number);
        if (r.ec != std::errc() || r.ptr != number.data() + number.size())
            return Fail("a number that cannot be read");
        a->kind = Kind::kNumber;
        return true;
    }
    bool List(Hdf5Attribute* a) {
        a->kind = Kind::kIntegers;
        if (Take(']'))
            return true;
        std::vector<Hdf5Attribute> items;
        do {
            Hdf5Attribute item;
            if (!Scalar(&item))
                return false;
            items.push_back(std::move(item));
        } while (Take(','));
        if (!Take(']'))
            return Fail("a list without its closing bracket");
        Kind kind = items[0].kind;
        for (const Hdf5Attribute& item : items) {
            if (item.kind == Kind::kNumber && kind == Kind::kInteger)
                kind = Kind::kNumber;
            else if (item.kind != kind && !(item.kind == Kind::kInteger && kind == Kind::kNumber))
                return Fail("a list of values of different kinds");
        }
        for (const Hdf5Attribute& item : items) {
            if (kind == Kind::kInteger)
                a->integers.push_back(item.integer);
            else if (kind == Kind::kNumber)
                a->numbers.push_back(item.kind == Kind::kInteger ? static_cast<double>(item.integer)
                                                                 : item.number);
            else if (kind == Kind::kText)
                a->texts.push_back(item.text);
            else
                return Fail("a list of neither numbers nor strings");
        }
        a->kind = kind == Kind::kInteger  ? Kind::kIntegers
                  : kind == Kind::kNumber ? Kind::kNumbers
                                          : Kind::kTexts;
        return true;
    }
    bool Object(const std::string& prefix, int depth) {
        if (depth > 4)
            return Fail("objects nested too deep");
        if (!Take('{'))
            return Fail("an object expected");
        if (Take('}'))
            return true;
        do {
            std::string key;
            if (!String(&key))
                return false;
            if (!Take(':'))
                return Fail("a colon expected after a key");
            const std::string name = prefix.empty() ? key : prefix + "." + key;
            bool skipped = false;
            for (const std::string& s : m_skip)
                skipped = skipped || (depth == 0 && s == key);
            std::vector<Hdf5Attribute>* out = m_out;
            std::vector<Hdf5Attribute> dropped;
            if (skipped)
                m_out = &dropped;
            Space();
            bool ok = false;
            if (m_p != m_end && *m_p == '{') {
                ok = Object(name, depth + 1);
            } else {
                Hdf5Attribute a;
                a.name = name;
                if (m_p != m_end && *m_p == '[') {
                    Next();
                    ok = List(&a);
                } else {
                    ok = Scalar(&a);
                }
                if (ok)
                    m_out->push_back(std::move(a));
            }
            m_out = out;
            if (!ok)
                return false;
        } while (Take(','));
        if (!Take('}'))
            return Fail("an object without its closing brace");
        return true;
    }

    const char* m_p;
    const char* m_end;
    std::size_t m_at = 0;
    const std::vector<std::string>& m_skip;
    std::vector<Hdf5Attribute>* m_out;
    std::string m_why;
};

std::string Integer(int64_t v) {
    return std::to_string(v);
}

std::string Number(double v) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v);
    std::string s(text, r.ptr);
    if (s.find_first_of(".einfa") == std::string::npos)
        s += ".0";
    return s;
}

std::string Value(const Hdf5Attribute& a) {
    auto list = [](const auto& items, auto one) {
        std::string s = "[";
        for (std::size_t i = 0; i < items.size(); ++i)
            s += (i ? ", " : "") + one(items[i]);
        return s + "]";
    };
    switch (a.kind) {
    case Kind::kInteger:
        return Integer(a.integer);
    case Kind::kNumber:
        return Number(a.number);
    case Kind::kText:
        return metadata_detail::JsonString(a.text);
    case Kind::kBool:
        return a.flag ? "true" : "false";
    case Kind::kNull:
        return "null";
    case Kind::kIntegers:
        return list(a.integers, Integer);
    case Kind::kNumbers:
        return list(a.numbers, Number);
    case Kind::kTexts:
        return list(a.texts, [](const std::string& t) { return metadata_detail::JsonString(t); });
    }
    return "null";
}

} // namespace

bool RecordAttributes(const std::string& json, const std::vector<std::string>& skip,
                      std::vector<Hdf5Attribute>* out, std::string* why) {
    out->clear();
    Parser parser(json, skip, out);
    return parser.Record(why);
}

std::string AttributesJson(const std::vector<Hdf5Attribute>& attributes) {
    // Keys with a dot open the object of their prefix, which stays open while
    // the next key has the same prefix.
    std::string j = "{\n";
    std::string open;
    bool first = true, firstInner = true;
    for (const Hdf5Attribute& a : attributes) {
        const std::size_t dot = a.name.find('.');
        const std::string outer = dot == std::string::npos ? "" : a.name.substr(0, dot);
        const std::string key = dot == std::string::npos ? a.name : a.name.substr(dot + 1);
        if (outer != open && !open.empty())
            j += "\n  }";
        if (outer.empty()) {
            j += std::string(first ? "" : ",\n") + "  " + metadata_detail::JsonString(key) + ": " +
                 Value(a);
        } else {
            if (outer != open) {
                j += std::string(first ? "" : ",\n") + "  " + metadata_detail::JsonString(outer) +
                     ": {\n";
                firstInner = true;
            }
            j += std::string(firstInner ? "" : ",\n") + "    " + metadata_detail::JsonString(key) +
                 ": " + Value(a);
            firstInner = false;
        }
        open = outer;
        first = false;
    }
    if (!open.empty())
        j += "\n  }";
    return j + "\n}\n";
}
