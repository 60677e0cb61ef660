// Argument lists of the launch protocol: builders for the bridges, the parser for the application.
#include "protocol/PluginProtocol.h"

#include <array>

namespace ov::protocol {

// Builds the argument lists that start the application and parses such a list back into
// PluginLaunchOptions. Builders and parser share the option words and one layout: the image path,
// if there is one, comes first, and a valued option is followed directly by its value. The parser
// looks each word up in kOptions, whose kind tells whether a value follows, and applyOption then
// stores the result. It stops at the first problem with an empty optional and a message.
std::vector<std::string> filterLaunchArguments(const std::string& exchangeImagePath, const std::string& presetPath,
                                               bool processAutomatically,
                                               const std::optional<std::string>& originalImageName) {
    // The image path has to lead, because the parser takes it from the first position only.
    // presetPath must not be empty, or the parser refuses the list.
    std::vector<std::string> args{exchangeImagePath, kOptionPhotoshopPluginOwner, kOptionPluginMode, kOptionPresetPath,
                                  presetPath};
    if (processAutomatically) args.emplace_back(kOptionShouldProcessAutomatically);
    // An absent and an empty name are treated alike: the word is left out together with its value.
    if (originalImageName && !originalImageName->empty()) {
        args.emplace_back(kOptionPluginOriginalImageName);
        args.push_back(*originalImageName);
    }
    return args;
}

std::vector<std::string> bridgeFileModeArguments(const std::string& file) {
    return {file, kOptionLightroomPluginOwner, kOptionPluginMode};
}

std::vector<std::string> bridgeLaunchModeArguments(const std::vector<std::string>& toolArguments) {
    std::vector<std::string> args;
    for (size_t i = 0; i < toolArguments.size(); ++i) {
        // The application's location is the tool's business: the application would read the path as a picture.
        if (toolArguments[i] == kOptionAppBundlePath) {
            // Skips the value along with its word, so {"a.tiff", kOptionAppBundlePath, "/opt/x",
            // "b"} keeps just "a.tiff" and "b". If the word comes last, the loop simply ends.
            ++i;
            continue;
        }
        args.push_back(toolArguments[i]);
    }
    args.emplace_back(kOptionLightroomPluginOwner);
    args.emplace_back(kOptionPluginMode);
    return args;
}

std::optional<std::string> PluginLaunchOptions::savePath() const {
    if (!pluginMode) return std::nullopt;
    // This path takes precedence over the image path, so it applies even when no image was given.
    if (lightroomExtrasResPath) return lightroomExtrasResPath;
    if (imagePath.empty()) return std::nullopt;
    return imagePath;
}

namespace {

// A Flag stands alone. Path and Text take the next argument as their value, but a Path may not be
// empty while a Text may.
enum class Kind { Flag, Path, Text };

struct OptionSpec {
    const char* word;
    Kind kind;
};

// Must stay in step with applyOption: a word listed here without a branch there would be accepted
// and have no effect. The array size must match too, since too few entries would leave null words
// for findOption to compare.
constexpr std::array<OptionSpec, 14> kOptions{{
    {kOptionPluginMode, Kind::Flag},
    {kOptionPhotoshopPluginOwner, Kind::Flag},
    {kOptionLightroomPluginOwner, Kind::Flag},
    {kOptionPresetPath, Kind::Path},
    {kOptionShouldProcessAutomatically, Kind::Flag},
    {kOptionPluginOriginalImageName, Kind::Text},
    {kOptionExportPresets, Kind::Path},
    {kOptionWait, Kind::Flag},
    {kOptionVersion, Kind::Flag},
    {kOptionAppBundlePath, Kind::Path},
    {kOptionPresetName, Kind::Text},
    {kOptionPresetID, Kind::Text},
    {kOptionHideWindow, Kind::Flag},
    {kOptionLightroomExtrasResPath, Kind::Path},
}};

const OptionSpec* findOption(std::string_view word) {
    for (const OptionSpec& o : kOptions)
        if (word == o.word) return &o;
    return nullptr;
}

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Stores a valued option; a second occurrence is refused because the two values could disagree.
bool storeValue(std::optional<std::string>& slot, std::string_view word, const std::string& value, std::string* error) {
    // Tests whether a value was given, not what it holds, so an empty first value also blocks a
    // second one.
    if (slot) return fail(error, std::string(word) + " is given more than once");
    slot = value;
    return true;
}

// `value` must be non-null for words whose kind is not Flag, as their branches dereference it.
// Repeating a flag is harmless.
bool applyOption(PluginLaunchOptions& o, std::string_view word, const std::string* value, std::string* error) {
    if (word == kOptionPluginMode) o.pluginMode = true;
    else if (word == kOptionShouldProcessAutomatically) o.processAutomatically = true;
    else if (word == kOptionHideWindow) o.hideWindow = true;
    else if (word == kOptionWait) o.wait = true;
    else if (word == kOptionVersion) o.version = true;
    else if (word == kOptionPhotoshopPluginOwner || word == kOptionLightroomPluginOwner) {
        PluginOwner owner = word == kOptionPhotoshopPluginOwner ? PluginOwner::Photoshop : PluginOwner::Lightroom;
        // Naming the same owner twice passes; only two different owners conflict.
        if (o.owner != PluginOwner::None && o.owner != owner)
            return fail(error, "both plug-in owners are given; a launch has one owner");
        o.owner = owner;
    } else if (word == kOptionPresetPath) return storeValue(o.presetPath, word, *value, error);
    else if (word == kOptionPluginOriginalImageName) return storeValue(o.originalImageName, word, *value, error);
    else if (word == kOptionExportPresets) return storeValue(o.exportPresetsPath, word, *value, error);
    else if (word == kOptionAppBundlePath) return storeValue(o.appBundlePath, word, *value, error);
    else if (word == kOptionPresetName) return storeValue(o.presetName, word, *value, error);
    else if (word == kOptionPresetID) return storeValue(o.presetID, word, *value, error);
    else if (word == kOptionLightroomExtrasResPath) return storeValue(o.lightroomExtrasResPath, word, *value, error);
    return true;
}

}  // namespace

bool isProtocolOption(std::string_view argument) { return findOption(argument) != nullptr; }

std::optional<PluginLaunchOptions> parsePluginArguments(const std::vector<std::string>& arguments, std::string* error) {
    if (arguments.size() > kMaxLaunchArguments) {
        fail(error, "too many arguments (" + std::to_string(arguments.size()) + "; at most " +
                        std::to_string(kMaxLaunchArguments) + ")");
        return std::nullopt;
    }
    // std::string can hold a NUL, but a path passed on as a C string would end there and name
    // something else. The message counts arguments from 1.
    for (size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i].find('\0') != std::string::npos) {
            fail(error, "argument " + std::to_string(i + 1) + " holds a NUL byte");
            return std::nullopt;
        }

    PluginLaunchOptions o;
    size_t i = 0;
    // The image path is the first argument; a list that starts with an option word has none.
    if (!arguments.empty() && !findOption(arguments[0])) {
        if (arguments[0].empty()) {
            fail(error, "the image path is empty");
            return std::nullopt;
        }
        // The prefix is reserved for options, so a misspelled option word is reported rather than
        // opened as a picture. A file whose name really starts this way can be given as
        // "./-OV...".
        if (arguments[0].rfind("-OV", 0) == 0) {
            fail(error, "unknown option " + arguments[0]);
            return std::nullopt;
        }
        o.imagePath = arguments[0];
        i = 1;
    }
    for (; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        const OptionSpec* spec = findOption(arg);
        if (!spec) {
            if (arg.rfind("-OV", 0) == 0) {
                fail(error, "unknown option " + arg);
                return std::nullopt;
            }
            // Kept rather than refused at once, because the plug-in mode word may still follow;
            // the check after the loop decides.
            o.otherArguments.push_back(arg);
            continue;
        }
        const std::string* value = nullptr;
        if (spec->kind != Kind::Flag) {
            // With 3 arguments and the option at index 2, 2 + 1 >= 3 holds and there is no value
            // to take.
            if (i + 1 >= arguments.size()) {
                fail(error, arg + " needs a value");
                return std::nullopt;
            }
            // The next argument is taken as the value whatever it says, even if it is an option
            // word. Advancing i keeps the loop from reading it again as an argument of its own.
            value = &arguments[++i];
            if (spec->kind == Kind::Path && value->empty()) {
                fail(error, arg + " is followed by an empty path");
                return std::nullopt;
            }
        }
        if (!applyOption(o, arg, value, error)) return std::nullopt;
    }
    // Runs after the loop so that the order of the arguments does not matter. Outside plug-in mode
    // the extra arguments are handed to the caller in otherArguments.
    if (o.pluginMode && !o.otherArguments.empty()) {
        fail(error, "unexpected argument in plug-in mode: " + o.otherArguments.front());
        return std::nullopt;
    }
    return o;
}

}  // namespace ov::protocol
