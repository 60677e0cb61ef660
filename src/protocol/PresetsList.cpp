// A strict reader of the presets list: a small XML element reader and the layout check over it.
#include "protocol/PresetsList.h"

#include <cctype>
#include <cstdint>
#include <memory>

namespace ov::protocol {

namespace {

// Turns the XML text of a presets list into groups of presets in two passes. Reader walks the text
// once with a single cursor, pos_, and builds a tree of Element nodes that own their children and
// hold copies of their text. parsePresetsList then checks that tree against the expected layout
// and fills the result from it. Both passes write to one error string and keep the first message,
// so the most specific cause survives while callers unwind. A failure anywhere gives up the whole
// list; no partial result is returned.
struct Element {
    std::string name;
    std::string text;
    std::vector<std::unique_ptr<Element>> children;
};

// Depth counts from 0 at the root, so plist is 0, the inner dict is 3 and its key and string are
// 4. The limit also bounds the recursion of element(), so hostile nesting cannot exhaust the
// stack.
constexpr int kMaxDepth = 6;  // plist > array > array > dict > key/string, with one to spare

// A recursive-descent reader for one document. pos_ moves forward and stays within s_.size(),
// which startsWith relies on because substr throws beyond the end.
class Reader {
public:
    // Keeps a view of the text and a bare pointer to the error string, so both must outlive the
    // reader. The returned tree does not depend on either.
    Reader(std::string_view xml, std::string* error) : s_(xml), error_(error) {}

    // The results of both skips are ignored on purpose-neutral grounds: an unterminated comment
    // leaves pos_ where it began, so element() or the end check below reports it.
    std::unique_ptr<Element> document() {
        skipProlog();
        auto root = element(0);
        if (!root) return nullptr;
        skipMisc();
        if (pos_ != s_.size()) return fail("content after the document's end");
        return root;
    }

private:
    // Returns nullptr so that a caller can write "return fail(...)" where a unique_ptr is due. A
    // message already present is kept, so the string has to be empty when reading starts.
    std::nullptr_t fail(const std::string& message) {
        if (error_ && error_->empty()) *error_ = "presets list: " + message;
        return nullptr;
    }

    // Near the end of the text substr yields a shorter view, which simply compares unequal, so
    // callers need no length check.
    bool startsWith(std::string_view t) const { return s_.substr(pos_, t.size()) == t; }

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    // Skips "<?...?>", "<!DOCTYPE ...>" and comments.
    bool skipMisc() {
        for (;;) {
            skipSpace();
            if (startsWith("<?")) {
                size_t end = s_.find("?>", pos_);
                if (end == std::string_view::npos) return false;
                pos_ = end + 2;
            } else if (startsWith("<!--")) {
                // The search starts after the four opening characters, so the dashes of "<!-->"
                // are not taken for the comment's end as well.
                size_t end = s_.find("-->", pos_ + 4);
                if (end == std::string_view::npos) return false;
                pos_ = end + 3;
            } else if (startsWith("<!DOCTYPE")) {
                size_t end = s_.find('>', pos_);
                if (end == std::string_view::npos) return false;
                pos_ = end + 1;
            } else {
                return true;
            }
        }
    }
    void skipProlog() {
        // A UTF-8 byte order mark is accepted at the very start of the text and nowhere else.
        if (startsWith("\xEF\xBB\xBF")) pos_ += 3;
        skipMisc();
    }

    // Writes one code point as one to four bytes: the lead byte carries the top bits and later
    // bytes six bits each. U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9. The caller has
    // already excluded surrogates and values above 0x10FFFF.
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) out += char(cp);
        else if (cp < 0x800) out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
        else if (cp < 0x10000)
            out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
        else
            out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F)), out += char(0x80 | (cp >> 6 & 0x3F)),
                out += char(0x80 | (cp & 0x3F));
    }

    // Expects pos_ at the '&', appends the decoded character to out and leaves pos_ after the ';'.
    // Names other than the five predefined ones are refused, since no DTD entities are read.
    bool entity(std::string& out) {
        size_t end = s_.find(';', pos_);
        // The distance limit keeps a bare '&' from pairing with a ';' far away in the text. The
        // longest usual form, "&#x10FFFF;", has a distance of 9.
        if (end == std::string_view::npos || end - pos_ > 12) return false;
        std::string_view e = s_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        if (e == "amp") out += '&';
        else if (e == "lt") out += '<';
        else if (e == "gt") out += '>';
        else if (e == "quot") out += '"';
        else if (e == "apos") out += '\'';
        else if (e.size() > 1 && e[0] == '#') {
            uint32_t cp = 0;
            const bool hex = e[1] == 'x';
            std::string_view digits = e.substr(hex ? 2 : 1);
            if (digits.empty()) return false;
            for (char c : digits) {
                int d = c >= '0' && c <= '9'          ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
                if (d < 0) return false;
                cp = cp * (hex ? 16 : 10) + uint32_t(d);
                // Checking after each digit also prevents overflow: cp is at most 0x10FFFF before
                // the next step, and sixteen times that still fits 32 bits.
                if (cp > 0x10FFFF) return false;
            }
            // NUL and the surrogate range are not XML characters, and surrogates have no valid
            // UTF-8 form.
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            appendUtf8(out, cp);
        } else {
            return false;
        }
        return true;
    }

    // Reads one element from its start tag to its matching end tag, calling itself for children.
    // On success pos_ is just past the element; on failure nullptr travels up through all levels.
    std::unique_ptr<Element> element(int depth) {
        if (depth > kMaxDepth) return fail("nested deeper than the layout allows");
        if (!skipMisc() || !startsWith("<") || startsWith("</")) return fail("an element was expected");
        ++pos_;
        auto el = std::make_unique<Element>();
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
            el->name += s_[pos_++];
        if (el->name.empty()) return fail("an element without a name");
        // Attributes are skipped (only <plist version="1.0"> has one); quoted values may hold '>'.
        for (;;) {
            if (pos_ >= s_.size()) return fail("unterminated tag <" + el->name + ">");
            char c = s_[pos_];
            // Jumping to the matching quote keeps a '>' or "/>" inside a value from ending the tag
            // early.
            if (c == '"' || c == '\'') {
                size_t end = s_.find(c, pos_ + 1);
                if (end == std::string_view::npos) return fail("unterminated attribute");
                pos_ = end + 1;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
                pos_ += 2;
                return el;  // empty element
            } else if (c == '>') {
                ++pos_;
                break;
            } else {
                ++pos_;
            }
        }
        // The content loop tests the special forms that begin with '<' before the plain '<'. In
        // the other order, a CDATA section would be taken for a child and refused for having no
        // name.
        for (;;) {
            if (pos_ >= s_.size()) return fail("unterminated element <" + el->name + ">");
            if (startsWith("</")) {
                pos_ += 2;
                size_t end = s_.find('>', pos_);
                if (end == std::string_view::npos) return fail("unterminated end tag");
                std::string_view closing = s_.substr(pos_, end - pos_);
                // XML allows white space between the name and '>' in an end tag, so "</dict >"
                // still closes dict.
                while (!closing.empty() && (closing.back() == ' ' || closing.back() == '\t' || closing.back() == '\n'))
                    closing.remove_suffix(1);
                if (closing != el->name) return fail("</" + std::string(closing) + "> closes <" + el->name + ">");
                pos_ = end + 1;
                return el;
            }
            if (startsWith("<!--") || startsWith("<?")) {
                if (!skipMisc()) return fail("unterminated comment");
                continue;
            }
            if (startsWith("<![CDATA[")) {
                size_t end = s_.find("]]>", pos_);
                if (end == std::string_view::npos) return fail("unterminated CDATA section");
                // 9 is the length of "<![CDATA[". The content is copied as it stands, so an '&' in
                // it is not decoded.
                el->text += s_.substr(pos_ + 9, end - pos_ - 9);
                pos_ = end + 3;
                continue;
            }
            if (s_[pos_] == '<') {
                auto child = element(depth + 1);
                // The child has already recorded the reason, so no second message is made here.
                if (!child) return nullptr;
                el->children.push_back(std::move(child));
                continue;
            }
            if (s_[pos_] == '&') {
                if (!entity(el->text)) return fail("a malformed character reference");
                continue;
            }
            // White space is kept, which matters for names. In containers it gathers the
            // indentation between children, and parsePresetsList does not look at that text.
            el->text += s_[pos_++];
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
    std::string* error_;
};

// Upper-case digits are refused, not converted, so an accepted identifier has one spelling.
bool isPresetID(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::optional<std::vector<PresetGroupInfo>> parsePresetsList(std::string_view xml, std::string* error) {
    std::string localError;
    // The lambda and the reader both test whether a message exists, so a local string stands in
    // when the caller passes null.
    std::string* err = error ? error : &localError;
    err->clear();
    auto fail = [&](const std::string& message) {
        if (err->empty()) *err = "presets list: " + message;
        return std::nullopt;
    };
    auto root = Reader(xml, err).document();
    // A fallback message: it is dropped when the reader has already set its own.
    if (!root) return fail("not readable");
    if (root->name != "plist" || root->children.size() != 1 || root->children[0]->name != "array")
        return fail("the root is not a property list holding one array");
    const Element& list = *root->children[0];
    // The even count is what makes children[i + 1] valid in the loop below. An empty array passes
    // and yields an empty vector, which differs from nullopt.
    if (list.children.size() % 2 != 0) return fail("group names and preset lists do not alternate");
    std::vector<PresetGroupInfo> groups;
    for (size_t i = 0; i < list.children.size(); i += 2) {
        const Element& name = *list.children[i];
        const Element& presets = *list.children[i + 1];
        if (name.name != "string" || !name.children.empty())
            return fail("element " + std::to_string(i + 1) + " is not a group name");
        if (presets.name != "array") return fail("group \"" + name.text + "\" is not followed by a list");
        PresetGroupInfo group;
        group.name = name.text;
        for (const auto& dict : presets.children) {
            // As with the outer array, the even count guards children[k + 1].
            if (dict->name != "dict" || dict->children.size() % 2 != 0)
                return fail("a preset of group \"" + name.text + "\" is not a dictionary");
            PresetInfo info;
            bool haveID = false;
            for (size_t k = 0; k < dict->children.size(); k += 2) {
                const Element& key = *dict->children[k];
                const Element& value = *dict->children[k + 1];
                if (key.name != "key") return fail("a dictionary entry without a key");
                // The value is skipped along with its key whatever its type, so an unknown key may
                // hold a nested array within the depth limit.
                if (key.text != "name" && key.text != "id") continue;  // later additions are ignored
                if (value.name != "string" || !value.children.empty())
                    return fail("\"" + key.text + "\" is not a string in group \"" + name.text + "\"");
                // If a key is repeated, its last value wins. A missing name leaves info.name empty
                // as an optional, distinct from a name that is an empty string.
                if (key.text == "name") info.name = value.text;
                else {
                    if (!isPresetID(value.text)) return fail("malformed preset identifier \"" + value.text + "\"");
                    info.id = value.text;
                    haveID = true;
                }
            }
            if (!haveID) return fail("a preset of group \"" + name.text + "\" has no identifier");
            group.presets.push_back(std::move(info));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace ov::protocol
