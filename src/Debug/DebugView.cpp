// The game's own debug panels: views (one overlay window each), sections
// (collapsing headers) and controls bound to debug references, made by the
// dbg_* built-ins and drawn by the overlay's "DebugView" window.
#include "Debug/DebugView.h"

#include <imgui.h>
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base/DebugServices.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/Operators.h"
#include "Core/Prototype.h"
#include "Core/RValue.h"
#include "Core/Text.h"
#include "Core/ValueArray.h"
#include "Data/DSJSON.h"
#include "Debug/DebugOverlayWindows.h"
#include "Debug/DebugRef.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureServices.h"
#include "Input/ClipboardBuiltins.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

namespace {

// Builds and draws the panels a game makes for itself with the dbg_* built-ins. The adding
// routines turn their arguments into controls, which know a variable by its index in the debug
// reference table, and append them to the newest section of the newest view in g_views. The
// overlay window walks that tree when drawn; controls read their references anew and write back
// when the user edits. Copy and Paste carry a section's values as JSON keyed by reference name.
// Script handles are the addresses of views and sections, so those objects must not move while
// they exist.
int32_t g_controlIds = 0;

// The UI library's integer sliders take ranges of half the type's range at most.
constexpr double kSliderIntLimit = 1073741823.0; // INT_MAX / 2

// NaN fails both comparisons and comes back as NaN, so callers that cast the result to int check
// for finite values first where the input is computed.
double ClampTo(double v, double limit) {
    return v < -limit ? -limit : (v > limit ? limit : v);
}

// One control of a section: its label and the references it reads.
class DBGControl {
public:
    // The id comes from one counter for all sections, so live controls have different ids and
    // DrawSection can use them to keep widgets with equal labels apart.
    DBGControl(bool full, std::string text, int32_t reference)
        : fullWidth(full), id(g_controlIds++), label(std::move(text)), ref(reference) {}
    // Sections delete their controls through DBGControl pointers, so the destructor has to be
    // virtual for DBGDropDown to release its values.
    virtual ~DBGControl() = default;
    virtual void Draw() = 0;
    // Copy and Paste: the controls that edit a value add it to the section's
    // JSON object under their reference's name, and take it back from it.
    virtual bool Saves() const { return false; }
    void SaveValue(json_object* object) const {
        if (!Saves()) return;
        // Both references are tried; ref2 is -1 except in sprite controls, which add one entry for
        // the sprite and one for the frame. A reference that cannot be read is left out of the
        // object.
        for (int32_t r : {ref, ref2}) {
            RValueHolder value;
            if (r < 0 || !DebugRef_Read(r, &value)) continue;
            // The object takes over the new JSON value, so it is not freed here. Adding a name a
            // second time replaces the first entry.
            json_object_object_add(object, DebugRef_Name(r), ValueToJSONObject(DebugRef_Name(r), &value));
        }
    }
    // PasteSection calls this for each key on each control, and the name comparison picks the ones
    // concerned. Controls that share a reference all match and write the same value.
    void LoadValue(const char* key, json_object* json) const {
        if (!Saves()) return;
        for (int32_t r : {ref, ref2}) {
            if (r < 0 || std::strcmp(key, DebugRef_Name(r)) != 0) continue;
            RValueHolder value;
            JSONToValue(&value, "", json);
            DebugRef_Write(r, &value);
        }
    }

    bool fullWidth;
    int32_t id;
    std::string label;
    int32_t ref;       // -1 none
    int32_t ref2 = -1; // a second edited reference (a sprite's frame)
};

// Gives display text in every case; ok tells whether it came from the value. The message covers
// both a reference that does not resolve and a value whose conversion throws. Catching the
// exception here keeps it from leaving a Draw halfway, with ImGui's columns, IDs and disabled
// state still open.
std::string ValueText(int32_t ref, bool* ok) {
    RValueHolder value;
    *ok = DebugRef_Read(ref, &value);
    if (!*ok) return "Unable to evaluate";
    CFormatBuffer text;
    try {
        text.Append(&value);
    } catch (...) {
        *ok = false;
        return "Unable to evaluate";
    }
    return text.Text() != nullptr ? text.Text() : "";
}

// Two-column controls: label, then the widget in the second column.
void LabelCell(const std::string& label) {
    ImGui::TextUnformatted(label.c_str());
    // Relies on the two columns set up by DrawSection. The caller ends with another NextColumn,
    // which brings the next control back to the label column.
    ImGui::NextColumn();
}

class DBGWatch final : public DBGControl {
public:
    using DBGControl::DBGControl;
    void Draw() override {
        LabelCell(label);
        bool ok = false;
        const std::string text = ValueText(ref, &ok);
        ImGui::TextUnformatted(text.c_str());
        ImGui::NextColumn();
    }
};

class DBGText final : public DBGControl {
public:
    using DBGControl::DBGControl;
    void Draw() override {
        // Without a reference the text is a fixed string kept in the label; with one it is
        // evaluated at each draw, so it follows the variable.
        if (ref < 0) {
            ImGui::TextUnformatted(label.c_str());
            return;
        }
        bool ok = false;
        const std::string text = ValueText(ref, &ok);
        ImGui::TextUnformatted(text.c_str());
    }
};

class DBGCheckBox final : public DBGControl {
public:
    using DBGControl::DBGControl;
    bool Saves() const override { return true; }
    void Draw() override {
        LabelCell(label);
        RValueHolder value;
        const bool ok = DebugRef_Read(ref, &value);
        bool shown = ok && RValueToBool(&value);
        char id[32];
        // Text after ## is not shown but still counts for the ID, so the widget has an identity of
        // its own without a second visible label.
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        // A reference that does not resolve now may do so later, so the box is greyed out and not
        // removed. BeginDisabled and EndDisabled must pair up, which is why both test the same
        // unchanged ok.
        if (!ok) ImGui::BeginDisabled();
        if (ImGui::Checkbox(id, &shown) && ok) {
            RValue written;
            SetReal(written, shown ? 1.0 : 0.0);
            // The number stays as SetReal stored it and just the kind is changed, so the variable
            // receives a boolean and not a real.
            written.kind = VALUE_BOOL;
            DebugRef_Write(ref, &written);
        }
        if (!ok) ImGui::EndDisabled();
        ImGui::NextColumn();
    }
};

class DBGSlider : public DBGControl {
public:
    DBGSlider(std::string text, int32_t reference, double lo, double hi, double stepSize, bool integer)
        : DBGControl(false, std::move(text), reference), minimum(lo), maximum(hi), step(stepSize),
          ints(integer) {}
    bool Saves() const override { return true; }
    void Draw() override {
        LabelCell(label);
        RValueHolder value;
        const bool ok = DebugRef_Read(ref, &value);
        const double current = ok ? RValueToReal(&value) : 0.0;
        char id[32];
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        if (!ok) ImGui::BeginDisabled();
        bool changed = false;
        double written = current;
        // A step of 0 has no finite number of positions: it slides freely.
        if (step > 0.0) {
            // The slider moves over whole step positions and not over the value. With minimum 0,
            // maximum 10 and step 0.5 there are 20 of them; with 1, 10 and 2 the span 4.5 is cut
            // to 4, so the highest value is 9.
            const double span = (maximum - minimum) / step;
            const int positions = std::isfinite(span) ? static_cast<int>(ClampTo(span, kSliderIntLimit)) : 0;
            // Cuts down to a whole position: 3.2 with step 0.5 and minimum 0 becomes position 6.
            // The finite test matters because casting infinity or NaN to int is undefined.
            int at =
                std::isfinite((current - minimum) / step) ? static_cast<int>((current - minimum) / step) : 0;
            char shown[64];
            if (ints)
                std::snprintf(shown, sizeof shown, "%d", static_cast<int>(current));
            else
                std::snprintf(shown, sizeof shown, "%.3f", current);
            // The ready-made text is passed as the slider's format. It holds no % sign, so the
            // slider displays the variable's value in place of the position number.
            if (ImGui::SliderInt(id, &at, 0, positions, shown)) {
                changed = true;
                // Turns the position back into a value, the reverse of the division above:
                // position 6 with step 0.5 and minimum 0 writes 3.0. A value between two steps
                // stays untouched until the user moves the slider.
                written = ints ? minimum + static_cast<int>(at * step) : at * step + minimum;
            }
        } else if (ints) {
            int at = static_cast<int>(current);
            // Both ends are clamped to what SliderInt accepts, so the default maximum of
            // 2147483647 becomes 1073741823 here.
            if (ImGui::SliderInt(id, &at, static_cast<int>(ClampTo(minimum, kSliderIntLimit)),
                                 static_cast<int>(ClampTo(maximum, kSliderIntLimit)), "%d")) {
                changed = true;
                written = at;
            }
        } else {
            float at = static_cast<float>(current);
            if (ImGui::SliderFloat(id, &at, static_cast<float>(minimum), static_cast<float>(maximum),
                                   "%.3f")) {
                changed = true;
                written = at;
            }
        }
        if (changed && ok) {
            RValue out;
            // The integer slider writes a real as well; its value is whole, but the kind is not an
            // integer one.
            SetReal(out, written);
            DebugRef_Write(ref, &out);
        }
        if (!ok) ImGui::EndDisabled();
        ImGui::NextColumn();
    }

    double minimum, maximum, step;
    bool ints;
};

class DBGDropDown final : public DBGControl {
public:
    DBGDropDown(std::string text, int32_t reference, std::vector<std::string> names,
                std::vector<RValue> items, bool specifier)
        : DBGControl(false, std::move(text), reference), labels(std::move(names)), values(std::move(items)),
          fromSpecifier(specifier) {}
    bool Saves() const override { return true; }
    ~DBGDropDown() override {
        // The control owns its values. RValue does not release itself, so strings and other
        // counted items are let go here.
        for (RValue& v : values)
            v.ReleaseIfCounted();
    }
    void Draw() override {
        LabelCell(label);
        RValueHolder value;
        const bool ok = DebugRef_Read(ref, &value);
        // A value that matches no item shows the first item as selected. Nothing is written for
        // that; the variable changes when the user picks an entry.
        int selected = 0;
        if (ok) {
            for (size_t i = 0; i < values.size(); ++i) {
                // Items from a choice string are all plain reals, so their numbers are compared
                // directly. Items from an array can be of other kinds and go through CompareValues
                // with a tolerance of 1e-5.
                const bool same = fromSpecifier ? RValueToReal(&value) == values[i].val
                                                : CompareValues(&value, &values[i], 1e-5, false) == 0;
                if (same) {
                    selected = static_cast<int>(i);
                    break;
                }
            }
        }
        char id[32];
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        if (!ok) ImGui::BeginDisabled();
        const char* preview =
            selected < static_cast<int>(labels.size()) ? labels[static_cast<size_t>(selected)].c_str() : "";
        if (ImGui::BeginCombo(id, preview, ImGuiComboFlags_HeightSmall)) {
            for (size_t i = 0; i < values.size(); ++i) {
                const char* name = i < labels.size() ? labels[i].c_str() : "";
                // The index keeps entries with the same text apart, including the empty names
                // given to values beyond the end of a label array.
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::Selectable(name, static_cast<int>(i) == selected) && ok)
                    DebugRef_Write(ref, &values[i]);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (!ok) ImGui::EndDisabled();
        ImGui::NextColumn();
    }

    std::vector<std::string> labels;
    std::vector<RValue> values;
    bool fromSpecifier;
};

class DBGButton final : public DBGControl {
public:
    DBGButton(std::string text, int32_t reference, int32_t w, int32_t h)
        : DBGControl(true, std::move(text), reference), width(w), height(h) {}
    void Draw() override {
        RValueHolder value;
        // Checked at each draw, because the variable behind the reference may stop holding a
        // function after the button was made.
        const bool ok = DebugRef_Read(ref, &value) && IsCallableValue(&value);
        if (!ok) ImGui::BeginDisabled();
        // The call is queued and not run on the spot: script code may add or delete views, which
        // would change g_views while it is being walked.
        if (ImGui::Button(label.c_str(), ImVec2(static_cast<float>(width), static_cast<float>(height))) && ok)
            QueueDebugCallback(&value);
        if (!ok) ImGui::EndDisabled();
    }
    int32_t width, height;
};

// A frame of a sprite as an image: the sprite index and frame number read
// through two references; the frame number wraps into the frame count.
struct SpriteFrameImage {
    const char* name;
    int32_t frame;
    int32_t frames;
    const TexturePageEntry* entry;
    const TextureRecord* record;
};

// True means that the sprite was found, not that there is a picture. Entry and record can still be
// null, so callers test both before drawing.
bool ReadSpriteFrame(int32_t spriteRef, int32_t frameRef, SpriteFrameImage* out) {
    RValueHolder spriteValue;
    RValueHolder frameValue;
    if (!DebugRef_Read(spriteRef, &spriteValue) || !DebugRef_Read(frameRef, &frameValue)) return false;
    const CSprite* sprite = LookupSprite(RValueToInt32(&spriteValue));
    if (sprite == nullptr) return false;
    out->name = sprite->name != nullptr ? sprite->name : "";
    out->frames = sprite->num_subimages;
    // Wrapping keeps the frame inside the sprite, so a counter that just goes on rising can drive
    // an animation.
    out->frame = DebugView_WrapFrame(RValueToInt64(&frameValue), out->frames);
    int32_t texture = -1;
    // A sprite without frames has no entry to ask for; the frame number is then 0 but names
    // nothing.
    out->entry = out->frames > 0 ? sprite->GetFrameEntry(out->frame, &texture) : nullptr;
    out->record =
        out->entry != nullptr ? GetTextureForDraw(out->entry->texture, true, false, false, true) : nullptr;
    return true;
}

// The display size: the given width and height when above 0, else the
// natural width and the height that keeps the aspect (0 for an empty part).
ImVec2 DisplaySize(int32_t width, int32_t height, int32_t naturalW, int32_t naturalH) {
    // With a width of 64, no height and a natural size of 32 by 48, the height is 48 * 64 / 32 =
    // 96. A given height alone does not scale the width. The product is taken in 64 bits so that
    // large sizes do not overflow.
    const int32_t w = width > 0 ? width : naturalW;
    const int32_t h =
        height > 0 ? height
                   : (naturalW > 0 ? static_cast<int32_t>(static_cast<int64_t>(naturalH) * w / naturalW) : 0);
    return ImVec2(static_cast<float>(std::max(w, 0)), static_cast<float>(std::max(h, 0)));
}

ImVec4 ColourOf32(uint32_t c) {
    // Red is the lowest byte and alpha the highest, so 0xFF000000 is opaque black.
    return ImVec4(static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                  static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
}

class DBGSprite : public DBGControl {
public:
    DBGSprite(std::string text, int32_t spriteRef, int32_t frameRef, int32_t w, int32_t h)
        : DBGControl(false, std::move(text), spriteRef), width(w), height(h) {
        // Putting the frame into ref2 is what makes the inherited Copy and Paste include it.
        ref2 = frameRef;
    }
    bool Saves() const override { return true; }
    void Draw() override {
        LabelCell(label);
        SpriteFrameImage image{};
        if (ReadSpriteFrame(ref, ref2, &image)) {
            ImGui::Text("%s - frame %d/%d", image.name, image.frame, image.frames);
            if (image.entry != nullptr && image.record != nullptr) {
                const TexturePageEntry& e = *image.entry;
                const ImVec2 size = DisplaySize(width, height, e.cropWidth, e.cropHeight);
                const ImVec2 start = ImGui::GetCursorPos();
                // The stored picture is cropped, so it is moved by its offset to sit where it
                // would in the full frame.
                ImGui::SetCursorPos(ImVec2(start.x + e.xOffset, start.y + e.yOffset));
                // Texture coordinates run from 0 to 1, so positions in pixels are multiplied by
                // the reciprocal of the texture's size.
                const float tw = image.record->reciprocalWidth;
                const float th = image.record->reciprocalHeight;
                ImGui::Image(static_cast<ImTextureID>(image.record->deviceTexture), size,
                             ImVec2(e.x * tw, e.y * th),
                             ImVec2((e.x + e.cropWidth) * tw, (e.y + e.cropHeight) * th));
                // Goes back and reserves the space with an empty item, so the layout continues
                // from the unshifted position and not from below the offset picture.
                ImGui::SetCursorPos(start);
                ImGui::Dummy(size);
            }
        }
        ImGui::NextColumn();
    }
    int32_t width, height;
};

// A part of a sprite frame as an image button that queues a call of the
// function; drawn in the current column without a label cell.
class DBGSpriteButton final : public DBGSprite {
public:
    // The function's reference is kept apart from ref and ref2, so Copy and Paste carry the sprite
    // and the frame but not the function.
    DBGSpriteButton(int32_t function, int32_t spriteRef, int32_t frameRef, int32_t w, int32_t h,
                    const int32_t part[4], uint32_t back, uint32_t tintColour)
        : DBGSprite("", spriteRef, frameRef, w, h), functionRef(function), background(back),
          tint(tintColour) {
        std::copy(part, part + 4, partRect);
    }
    void Draw() override {
        RValueHolder function;
        // Unlike a text button, which is greyed out, this one draws nothing while its function or
        // picture is not available.
        if (!DebugRef_Read(functionRef, &function) || !IsCallableValue(&function)) return;
        SpriteFrameImage image{};
        if (!ReadSpriteFrame(ref, ref2, &image) || image.entry == nullptr || image.record == nullptr) return;
        const TexturePageEntry& e = *image.entry;
        const int32_t cropW = e.cropWidth;
        const int32_t cropH = e.cropHeight;
        // A left or top edge outside the cropped picture falls back to 0, which also keeps the
        // width and height below positive for a picture that is not empty.
        const int32_t left = partRect[0] > 0 && partRect[0] < cropW ? partRect[0] : 0;
        const int32_t top = partRect[1] > 0 && partRect[1] < cropH ? partRect[1] : 0;
        // A width of 0 or less means the whole picture, and the part is cut at the right edge:
        // with a crop width of 64, a left edge of 48 and a width of 32, the result is 16.
        const int32_t partW = std::min(partRect[2] > 0 ? partRect[2] : cropW, cropW - left);
        const int32_t partH = std::min(partRect[3] > 0 ? partRect[3] : cropH, cropH - top);
        const ImVec2 size = DisplaySize(width, height, partW, partH);
        const ImVec2 start = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(start.x + e.xOffset + left, start.y + e.yOffset + top));
        const float tw = image.record->reciprocalWidth;
        const float th = image.record->reciprocalHeight;
        char id[32];
        std::snprintf(id, sizeof id, "#%p", static_cast<void*>(this));
        ImGui::PushID(id);
        // The -1 asks ImGui for the style's own frame padding. The texture corners are those of
        // the part, shifted by the picture's place on its page.
        if (ImGui::ImageButton(static_cast<ImTextureID>(image.record->deviceTexture), size,
                               ImVec2((e.x + left) * tw, (e.y + top) * th),
                               ImVec2((e.x + left + partW) * tw, (e.y + top + partH) * th), -1,
                               ColourOf32(background), ColourOf32(tint)))
            QueueDebugCallback(&function);
        ImGui::PopID();
    }
    int32_t functionRef;
    int32_t partRect[4]{}; // left, top, width, height
    uint32_t background, tint;
};

class DBGTextSeparator final : public DBGControl {
public:
    DBGTextSeparator(std::string text, int32_t reference, float where)
        : DBGControl(true, std::move(text), reference), alignment(where) {}
    void Draw() override {
        bool ok = true;
        const std::string text = ref >= 0 ? ValueText(ref, &ok) : label;
        const float width = ImGui::GetContentRegionAvail().x;
        const float textWidth = ImGui::CalcTextSize(text.c_str()).x;
        ImGui::Separator();
        // Alignment is the share of the free space put before the text: with 300 available, text
        // 100 wide and 0.5, it moves 100 to the right. Text wider than the window would give a
        // negative shift, hence the floor of 0.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - textWidth) * alignment));
        ImGui::TextUnformatted(text.c_str());
        ImGui::Separator();
    }
    float alignment;
};

class DBGColour final : public DBGControl {
public:
    using DBGControl::DBGControl;
    bool Saves() const override { return true; }
    void Draw() override {
        LabelCell(label);
        RValueHolder value;
        const bool ok = DebugRef_Read(ref, &value);
        const uint32_t colour = ok ? static_cast<uint32_t>(RValueToInt64(&value)) : 0xFFFFFFFFu;
        // The picker edits three channels, taken from the low three bytes with red lowest; the top
        // byte is not shown.
        float rgb[3] = {static_cast<float>(colour & 0xFF) / 255.0f,
                        static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                        static_cast<float>((colour >> 16) & 0xFF) / 255.0f};
        char id[32];
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        if (!ok) ImGui::BeginDisabled();
        if (ImGui::ColorEdit3(id, rgb) && ok) {
            auto channel = [](float c) {
                return static_cast<uint32_t>(static_cast<int32_t>(c * 255.0f)) & 0xFFu;
            };
            // Puts the edited channels back and keeps the top byte of the value read: 0x00FF0080
            // with red raised to 1.0 becomes 0x00FF00FF.
            const uint32_t rebuilt =
                (colour & 0xFF000000u) | channel(rgb[0]) | channel(rgb[1]) << 8 | channel(rgb[2]) << 16;
            RValue written;
            SetUndefined(written);
            // The payload is set first and the kind last, which turns the undefined value into a
            // 64-bit integer. A real would change the kind of a colour variable.
            written.v64 = static_cast<int64_t>(rebuilt);
            written.kind = VALUE_INT64;
            DebugRef_Write(ref, &written);
        }
        if (!ok) ImGui::EndDisabled();
        ImGui::NextColumn();
    }
};

// The value kinds of a text input.
enum class InputKind { kString = 1, kInteger = 2, kReal = 3 };

class DBGTextInput final : public DBGControl {
public:
    DBGTextInput(std::string text, int32_t reference, InputKind k)
        : DBGControl(false, std::move(text), reference), kind(k) {}
    bool Saves() const override { return true; }
    void Draw() override {
        LabelCell(label);
        RValueHolder value;
        const bool ok = DebugRef_Read(ref, &value);
        std::string text = "unset";
        // An unset variable keeps the word "unset" in the field and is not run through the text
        // conversion.
        if (ok && (value.kind & KIND_MASK) != VALUE_UNSET) {
            bool shown = false;
            text = ValueText(ref, &shown);
        }
        // Leaves one byte for the terminator, so at most 1023 bytes are shown, and the copy below
        // can take size + 1 bytes without passing the end of the buffer. The buffer is refilled at
        // each draw; while the field is being edited, ImGui works on its own copy of the text.
        text.resize(std::min<size_t>(text.size(), sizeof buffer - 1));
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        char id[32];
        std::snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
        if (!ok) ImGui::BeginDisabled();
        if (ImGui::InputText(id, buffer, sizeof buffer) && ok) {
            RValue written;
            SetUndefined(written);
            bool failed = false;
            // The kind chosen when the control was made decides what is written, not the kind the
            // variable has now.
            if (kind == InputKind::kInteger) {
                written.v64 = StringToInt64Checked(buffer, false, &failed);
                written.kind = VALUE_INT64;
            } else if (kind == InputKind::kReal) {
                SetReal(written, StringToDoubleChecked(buffer, false, &failed));
            } else {
                SetStringValue(&written, buffer);
            }
            DebugRef_Write(ref, &written);
            // Needed for the string case, where the value owns a counted string; for the two
            // number kinds there is nothing to release.
            written.ReleaseIfCounted();
        }
        if (!ok) ImGui::EndDisabled();
        ImGui::NextColumn();
    }
    InputKind kind;
    char buffer[1024] = {};
};

class DBGSameLine final : public DBGControl {
public:
    DBGSameLine() : DBGControl(true, "", -1) {}
    // Draws nothing itself; it places the next control to the right of the one before.
    void Draw() override { ImGui::SameLine(); }
};

struct DBGSection {
    std::string label;
    bool openByDefault = true;
    std::vector<std::unique_ptr<DBGControl>> controls;
};

struct DBGView {
    std::string label;
    bool visible = true;
    bool collapsed = false;
    int32_t x = -1, y = -1, width = 500, height = 400;
    std::vector<std::unique_ptr<DBGSection>> sections;
};

// Owned through pointers, so a view keeps its address when the vector grows or loses other
// entries. Scripts hold these addresses as handles, which storing the views by value would break.
std::vector<std::unique_ptr<DBGView>> g_views;

void OpenDebugViews() {
    // Each added view, section or control sets both bits, so the overlay and its debug view window
    // come up without a separate call.
    g_DebugOverlayState |= kOverlayOpenBit | kOverlayDebugViewBit;
}

DBGView* AddView(const char* name, bool visible, int32_t x, int32_t y, int32_t w, int32_t h) {
    auto view = std::make_unique<DBGView>();
    view->label = name;
    view->visible = visible;
    view->x = x;
    view->y = y;
    view->width = w;
    view->height = h;
    g_views.push_back(std::move(view));
    OpenDebugViews();
    // The pointer stays owned by g_views; callers hand it to the script but must not delete it.
    return g_views.back().get();
}

DBGSection* AddSection(const char* name, bool open) {
    // A section made before there is a view gets a default one, whose position of -1, -1 leaves
    // the placing to ImGui.
    if (g_views.empty()) AddView("Default", true, -1, -1, 500, 400);
    auto section = std::make_unique<DBGSection>();
    section->label = name;
    section->openByDefault = open;
    g_views.back()->sections.push_back(std::move(section));
    OpenDebugViews();
    return g_views.back()->sections.back().get();
}

void AddControl(std::unique_ptr<DBGControl> control) {
    // Order matters: the view has to exist before its sections can be looked at. Controls go to
    // the newest section of the newest view, so a new view without a section gets a default
    // section instead of using the earlier view's.
    if (g_views.empty()) AddView("Default", true, -1, -1, 500, 400);
    if (g_views.back()->sections.empty()) AddSection("Default", true);
    g_views.back()->sections.back()->controls.push_back(std::move(control));
    OpenDebugViews();
}

bool Given(int argc, const RValue* args, int n) {
    // Undefined counts as not given, so a script can pass undefined to skip an optional argument
    // and still give a later one.
    return n < argc && (args[n].kind & KIND_MASK) != VALUE_UNDEFINED &&
           (args[n].kind & KIND_MASK) != VALUE_UNSET;
}

void SetPointer(RValue& result, void* pointer) {
    // Whatever the result held is released before its payload is overwritten, since the old
    // pointer is lost after that.
    result.ReleaseIfCounted();
    result.ptr = pointer;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// The debug references an argument holds: one reference or an array of
// them; indices outside the table are left out.
std::vector<int32_t> RefsOf(const RValue& value) {
    std::vector<int32_t> refs;
    auto add = [&refs](const RValue& v) {
        // Entries that are not debug references are dropped without an error, so the list can be
        // shorter than the array and its positions can differ.
        if ((v.kind & KIND_MASK) != VALUE_REF || ReferenceTypeOf(v) != kRefTypeDebugRef) return;
        // The low 32 bits hold the table index; the reference's type is read separately through
        // ReferenceTypeOf.
        const auto index = static_cast<int32_t>(v.v64 & 0xFFFFFFFF);
        if (index >= 0 && index < DebugRef_Count()) refs.push_back(index);
    };
    if ((value.kind & KIND_MASK) == VALUE_ARRAY && value.pArray != nullptr) {
        for (int32_t i = 0; i < value.pArray->length; ++i)
            add(value.pArray->items[i]);
    } else {
        add(value);
    }
    return refs;
}

std::string LabelOr(int argc, const RValue* args, int n, int32_t ref) {
    return Given(argc, args, n) ? GetArgString(args, n) : std::string(DebugRef_Name(ref));
}

void F_DbgView(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string name = argc > 0 ? GetArgString(args, 0) : "";
    // Visibility is tested by argument count alone, so leaving it out makes a hidden view that can
    // be shown from the menu.
    const bool visible = argc > 1 && GetArgBool(args, 1);
    SetPointer(result, AddView(name.c_str(), visible, Given(argc, args, 2) ? GetArgInt32(args, 2) : -1,
                               Given(argc, args, 3) ? GetArgInt32(args, 3) : -1,
                               Given(argc, args, 4) ? GetArgInt32(args, 4) : 500,
                               Given(argc, args, 5) ? GetArgInt32(args, 5) : 400));
}

void F_DbgSection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string name = argc > 0 ? GetArgString(args, 0) : "";
    // Sections start open unless the second argument is given and false.
    SetPointer(result, AddSection(name.c_str(), !Given(argc, args, 1) || GetArgBool(args, 1)));
}

void* PointerArg(int argc, const RValue* args) {
    // Any other kind of value gives null, which the callers treat as matching nothing.
    return argc > 0 && (args[0].kind & KIND_MASK) == VALUE_PTR ? args[0].ptr : nullptr;
}

void F_DbgViewDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    void* p = PointerArg(argc, args);
    // The handle is compared with the views that exist and not followed, so one that matches none
    // of them removes nothing. Erasing a view deletes its sections and controls with it.
    std::erase_if(g_views, [p](const std::unique_ptr<DBGView>& v) { return p != nullptr && v.get() == p; });
}

void F_DbgViewExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    void* p = PointerArg(argc, args);
    const bool found = std::any_of(g_views.begin(), g_views.end(),
                                   [p](const auto& v) { return p != nullptr && v.get() == p; });
    SetReal(result, found ? 1.0 : 0.0);
    result.kind = VALUE_BOOL;
}

void F_DbgSectionDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    void* p = PointerArg(argc, args);
    // A section handle does not say which view it belongs to, so all views are searched.
    for (auto& view : g_views)
        std::erase_if(view->sections,
                      [p](const std::unique_ptr<DBGSection>& s) { return p != nullptr && s.get() == p; });
}

void F_DbgSectionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    void* p = PointerArg(argc, args);
    bool found = false;
    for (auto& view : g_views)
        for (auto& section : view->sections)
            found = found || (p != nullptr && section.get() == p);
    SetReal(result, found ? 1.0 : 0.0);
    result.kind = VALUE_BOOL;
}

// One control of the kind for each debug reference of argument 0, labelled
// by argument 1 or else by the reference's name.
template <class Control>
void AddLabelledControls(int argc, RValue* args) {
    if (argc < 1) return;
    // A label given by the script is shared by all controls of an array; without one, each gets
    // its own reference's name.
    for (int32_t ref : RefsOf(args[0]))
        AddControl(std::make_unique<Control>(false, LabelOr(argc, args, 1, ref), ref));
}

void F_DbgWatch(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    AddLabelledControls<DBGWatch>(argc, args);
}

void F_DbgCheckbox(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    AddLabelledControls<DBGCheckBox>(argc, args);
}

void F_DbgText(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const uint32_t kind = args[0].kind & KIND_MASK;
    // An array or reference is shown live. An array without debug references in it adds nothing,
    // and any other value is turned into fixed text once, below.
    if (kind == VALUE_ARRAY || kind == VALUE_REF) {
        for (int32_t ref : RefsOf(args[0]))
            AddControl(std::make_unique<DBGText>(true, "", ref));
        return;
    }
    AddControl(std::make_unique<DBGText>(true, GetArgString(args, 0), -1));
}

void AddSliders(int argc, RValue* args, bool integer) {
    if (argc < 1) return;
    double lo = integer ? 0.0 : 2.2250738585072014e-308;
    double hi = integer ? 2147483647.0 : 1.7976931348623157e308;
    // A negative step means that none was given, so the slider moves freely.
    double step = -1.0;
    if (Given(argc, args, 1)) lo = integer ? GetArgInt32(args, 1) : GetArgReal(args, 1);
    if (Given(argc, args, 2)) hi = integer ? GetArgInt32(args, 2) : GetArgReal(args, 2);
    // The step is argument 4, since argument 3 is the label.
    if (Given(argc, args, 4)) step = integer ? GetArgInt32(args, 4) : GetArgReal(args, 4);
    for (int32_t ref : RefsOf(args[0]))
        AddControl(std::make_unique<DBGSlider>(LabelOr(argc, args, 3, ref), ref, lo, hi, step, integer));
}

void F_DbgSlider(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    AddSliders(argc, args, false);
}

void F_DbgSliderInt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    AddSliders(argc, args, true);
}

void F_DbgDropDown(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    std::vector<std::string> labels;
    std::vector<RValue> values;
    bool specifier = false;
    int labelArg = 2;
    // The arguments shift with the kind of list: an array of values may be followed by an array of
    // labels, which moves the control's label from argument 2 to argument 3. A choice string has
    // its names built in, so its label is argument 2.
    if ((args[1].kind & KIND_MASK) == VALUE_ARRAY && args[1].pArray != nullptr) {
        const ValueArray* items = args[1].pArray;
        const bool labelArray =
            argc > 2 && (args[2].kind & KIND_MASK) == VALUE_ARRAY && args[2].pArray != nullptr;
        for (int32_t i = 0; i < items->length; ++i) {
            RValue copy;
            SetUndefined(copy);
            CopyRValue(&copy, &items->items[i]);
            // The vector now holds the counted reference made by CopyRValue, which the loop at the
            // end of the function gives back.
            values.push_back(copy);
            if (labelArray) {
                if (i < args[2].pArray->length) {
                    CFormatBuffer text;
                    text.Append(&args[2].pArray->items[i]);
                    labels.emplace_back(text.Text() != nullptr ? text.Text() : "");
                } else {
                    // Keeps labels and values the same length when the label array is the shorter
                    // one. Labels beyond the last value are ignored.
                    labels.emplace_back("");
                }
            } else {
                CFormatBuffer text;
                text.Append(&items->items[i]);
                labels.emplace_back(text.Text() != nullptr ? text.Text() : "");
            }
        }
        if (labelArray) labelArg = 3;
    } else {
        if (argc > 2 && (args[2].kind & KIND_MASK) == VALUE_ARRAY) {
            RaiseRuntimeError(
                "dbg_drop_down :: when value array is not provided, label array is not supported.");
            return;
        }
        specifier = true;
        const std::string choices = GetArgString(args, 1);
        // Numbers run on from the last one given: "Red,Green:5,Blue" gives 0, 5 and 6.
        int64_t next = 0;
        size_t at = 0;
        // The test includes the end of the text, so an empty string gives one empty item and a
        // trailing comma gives an empty last one. After the last item, at is size + 1 and the loop
        // stops.
        while (at <= choices.size()) {
            size_t end = choices.find(',', at);
            if (end == std::string::npos) end = choices.size();
            std::string item = choices.substr(at, end - at);
            const size_t colon = item.find(':');
            int64_t number = next;
            if (colon != std::string::npos) {
                // The number is read before the item is cut at the colon, since cutting removes
                // the digits. Text that does not start with a number reads as 0.
                number = std::strtoll(item.c_str() + colon + 1, nullptr, 10);
                item.resize(colon);
            }
            labels.push_back(item);
            RValue value;
            SetReal(value, static_cast<double>(number));
            values.push_back(value);
            next = number + 1;
            at = end + 1;
        }
    }
    for (int32_t ref : RefsOf(args[0])) {
        // Each control releases its values when deleted, so each needs counted copies of its own;
        // sharing one set would release it several times.
        std::vector<RValue> copies;
        for (const RValue& v : values) {
            RValue c;
            SetUndefined(c);
            CopyRValue(&c, &v);
            copies.push_back(c);
        }
        AddControl(std::make_unique<DBGDropDown>(LabelOr(argc, args, labelArg, ref), ref, labels,
                                                 std::move(copies), specifier));
    }
    // Gives back the set built above. The controls have their own copies by now, and with no valid
    // reference no control was made, so this runs either way.
    for (RValue& v : values)
        v.ReleaseIfCounted();
}

void F_DbgSprite(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const std::vector<int32_t> sprites = RefsOf(args[0]);
    const std::vector<int32_t> frames = RefsOf(args[1]);
    const bool pairwise =
        (args[0].kind & KIND_MASK) == VALUE_ARRAY && (args[1].kind & KIND_MASK) == VALUE_ARRAY;
    // Two arrays are paired item by item and the longer one's rest is ignored: three sprites and
    // two frames give two controls. If either argument is a single reference, one control is made
    // from the first of each.
    const size_t count =
        pairwise ? std::min(sprites.size(), frames.size()) : (sprites.empty() || frames.empty() ? 0 : 1);
    const int32_t w = Given(argc, args, 3) ? GetArgInt32(args, 3) : -1;
    const int32_t h = Given(argc, args, 4) ? GetArgInt32(args, 4) : -1;
    for (size_t i = 0; i < count; ++i)
        AddControl(
            std::make_unique<DBGSprite>(LabelOr(argc, args, 2, sprites[i]), sprites[i], frames[i], w, h));
}

// A function argument as a debug reference: a debug reference as it is, a
// callable value wrapped in a new one; -1 (nothing to add) otherwise, after
// raising `message` for a value that is not callable.
int32_t FunctionRefOf(const RValue& value, const char* message) {
    if ((value.kind & KIND_MASK) == VALUE_REF && ReferenceTypeOf(value) == kRefTypeDebugRef) {
        // A debug reference whose index is outside the table gives -1 without raising the message,
        // since its kind was right.
        const std::vector<int32_t> refs = RefsOf(value);
        return refs.empty() ? -1 : refs[0];
    }
    if (IsCallableValue(&value)) return DebugRef_MakeFunctionRef(&value);
    RaiseRuntimeErrorText(message);
    return -1;
}

void F_DbgSpriteButton(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) return;
    const int32_t function = FunctionRefOf(args[0], "argument 0 needs to be function");
    if (function < 0) return;
    const std::vector<int32_t> sprites = RefsOf(args[1]);
    const std::vector<int32_t> frames = RefsOf(args[2]);
    if (sprites.empty() || frames.empty()) return;
    auto intArg = [argc, args](int n, int32_t fallback) {
        return Given(argc, args, n) ? GetArgInt32(args, n) : fallback;
    };
    // Width and height of 0 in the part mean the whole picture, as do 0 for its left and top
    // edges; the drawing code resolves them against the frame shown at the time.
    const int32_t part[4] = {intArg(5, 0), intArg(6, 0), intArg(7, 0), intArg(8, 0)};
    const uint32_t back = Given(argc, args, 9) ? static_cast<uint32_t>(GetArgInt64(args, 9)) : 0xFF000000u;
    const uint32_t tint = Given(argc, args, 10) ? static_cast<uint32_t>(GetArgInt64(args, 10)) : 0xFFFFFFFFu;
    AddControl(std::make_unique<DBGSpriteButton>(function, sprites[0], frames[0], intArg(3, 0), intArg(4, 0),
                                                 part, back, tint));
}

void F_DbgButton(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const int32_t ref = FunctionRefOf(args[1], "argument 1 needs to be function");
    if (ref < 0) return;
    const int32_t w = Given(argc, args, 2) ? GetArgInt32(args, 2) : 150;
    const int32_t h = Given(argc, args, 3) ? GetArgInt32(args, 3) : 25;
    AddControl(std::make_unique<DBGButton>(GetArgString(args, 0), ref, w, h));
}

void F_DbgTextSeparator(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t code = Given(argc, args, 1) ? GetArgInt32(args, 1) : 0;
    // Code 1 centres the text and 2 puts it at the right; any other code, also a missing one, puts
    // it at the left.
    const float alignment = code == 1 ? 0.5f : (code == 2 ? 1.0f : 0.0f);
    const uint32_t kind = args[0].kind & KIND_MASK;
    if (kind == VALUE_ARRAY || kind == VALUE_REF) {
        for (int32_t ref : RefsOf(args[0]))
            AddControl(std::make_unique<DBGTextSeparator>("", ref, alignment));
        return;
    }
    AddControl(std::make_unique<DBGTextSeparator>(GetArgString(args, 0), -1, alignment));
}

void F_DbgColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    AddLabelledControls<DBGColour>(argc, args);
}

void F_DbgTextInput(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    InputKind kind = InputKind::kString;
    if (Given(argc, args, 2)) {
        const std::string text = GetArgString(args, 2);
        // Just the first letter counts, so "int" and "i" mean the same. Unknown letters and an
        // empty text leave a string input.
        const char c = text.empty() ? 's' : text[0];
        if (c == 'd' || c == 'i') kind = InputKind::kInteger;
        if (c == 'f' || c == 'g' || c == 'r') kind = InputKind::kReal;
    }
    for (int32_t ref : RefsOf(args[0]))
        AddControl(std::make_unique<DBGTextInput>(LabelOr(argc, args, 1, ref), ref, kind));
}

void F_DbgSameLine(RValue&, CInstance*, CInstance*, int, RValue*) {
    AddControl(std::make_unique<DBGSameLine>());
}

// The routines in rows with -1 look at argc themselves before they touch an argument. Both
// spellings of the colour control lead to the same routine.
constexpr BuiltinRow kRows[] = {
    {"dbg_view", F_DbgView, -1},
    {"dbg_section", F_DbgSection, -1},
    {"dbg_view_delete", F_DbgViewDelete, 1},
    {"dbg_view_exists", F_DbgViewExists, 1},
    {"dbg_section_delete", F_DbgSectionDelete, 1},
    {"dbg_section_exists", F_DbgSectionExists, 1},
    {"dbg_watch", F_DbgWatch, -1},
    {"dbg_text", F_DbgText, -1},
    {"dbg_text_separator", F_DbgTextSeparator, -1},
    {"dbg_colour", F_DbgColour, -1},
    {"dbg_color", F_DbgColour, -1},
    {"dbg_text_input", F_DbgTextInput, -1},
    {"dbg_checkbox", F_DbgCheckbox, -1},
    {"dbg_slider", F_DbgSlider, -1},
    {"dbg_slider_int", F_DbgSliderInt, -1},
    {"dbg_drop_down", F_DbgDropDown, -1},
    {"dbg_button", F_DbgButton, -1},
    {"dbg_sprite", F_DbgSprite, -1},
    {"dbg_sprite_button", F_DbgSpriteButton, -1},
    {"dbg_same_line", F_DbgSameLine, 0},
};

std::string CopySection(const DBGSection& section) {
    json_object* object = json_object_new_object();
    for (const auto& control : section.controls)
        control->SaveValue(object);
    // The text belongs to the JSON object, so it is copied into the string before json_object_put
    // frees the object.
    std::string text =
        json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED);
    json_object_put(object);
    return text;
}

void PasteSection(const DBGSection& section, const char* text) {
    json_object* parsed = json_tokener_parse(text != nullptr ? text : "");
    // Text that is not JSON gives null, and JSON that is not an object is skipped below; in both
    // cases no control is changed, which matters because the clipboard can hold anything.
    if (parsed == nullptr) return;
    if (json_object_is_type(parsed, json_type_object)) {
        json_object_object_foreach(parsed, key, value) {
            // Keys that match no control have no effect, so a text copied from another section
            // sets just the references the two have in common.
            for (const auto& control : section.controls)
                control->LoadValue(key, value);
        }
    }
    // The values seen in the loop belong to the parsed object and are freed here together with it.
    json_object_put(parsed);
}

void CallClipboard(BuiltinRoutine routine, RValue& result, RValue* argument) {
    routine(result, nullptr, nullptr, argument != nullptr ? 1 : 0, argument);
}

void DrawSection(DBGSection& section) {
    // AllowItemOverlap lets the Copy and Paste buttons, which lie on top of the header, take their
    // own clicks; otherwise the header would react to them.
    const ImGuiTreeNodeFlags flags =
        ImGuiTreeNodeFlags_AllowItemOverlap | (section.openByDefault ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    const bool open = ImGui::CollapsingHeader(section.label.c_str(), flags);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Two buttons 60 wide with a gap of 2 make 122: Copy runs from 122 to 62 before the right edge
    // and Paste from 60 to the edge.
    ImGui::SameLine(right - 122.0f);
    if (ImGui::Button("Copy##foo", ImVec2(60.0f, 20.0f))) {
        RValueHolder text;
        SetStringValue(&text, CopySection(section).c_str());
        RValueHolder ignored;
        CallClipboard(F_ClipboardSetText, ignored, &text);
    }
    ImGui::SameLine(right - 60.0f);
    if (ImGui::Button("Paste##foo", ImVec2(60.0f, 20.0f))) {
        RValueHolder has;
        CallClipboard(F_ClipboardHasText, has, nullptr);
        if (RValueToBool(&has)) {
            RValueHolder text;
            CallClipboard(F_ClipboardGetText, text, nullptr);
            // The holder keeps the clipboard string alive while PasteSection reads from the bare
            // pointer.
            PasteSection(section, RValueGetCString(&text));
        }
    }
    // Comes after the buttons, so Copy and Paste work on a closed section too.
    if (!open) return;
    bool previousFull = true;
    for (auto& control : section.controls) {
        // Columns are changed just where the layout changes, so neighbouring two-column controls
        // share one column set and line up.
        if (control->fullWidth != previousFull) {
            ImGui::Columns(control->fullWidth ? 1 : 2, nullptr, true);
            previousFull = control->fullWidth;
        }
        // Keeps buttons with the same text apart, since their ID comes from the label.
        ImGui::PushID(control->id);
        control->Draw();
        ImGui::PopID();
    }
    // Restores the single column, or the next section's header would be drawn inside a column.
    if (!previousFull) ImGui::Columns(1);
}

} // namespace

const BuiltinRows kDebugViewBuiltins = kRows;

QXDebugViewControl::QXDebugViewControl() : QXDebugWindowBase("DebugView", kOverlayDebugViewBit) {}

void QXDebugViewControl::Draw() {
    for (auto& view : g_views) {
        if (!view->visible) continue;
        // The place is left to ImGui when both coordinates are -1. Position and size are applied
        // once, so the user can move and resize the window afterwards.
        if (view->x != -1 || view->y != -1)
            ImGui::SetNextWindowPos(ImVec2(static_cast<float>(view->x), static_cast<float>(view->y)),
                                    ImGuiCond_Once);
        ImGui::SetNextWindowSize(ImVec2(static_cast<float>(view->width), static_cast<float>(view->height)),
                                 ImGuiCond_Once);
        // Hands ImGui the state read after the last Begin. The update after Begin below is needed
        // to keep the user's own folding; without it this line would undo it at the next draw.
        ImGui::SetNextWindowCollapsed(view->collapsed);
        char title[256];
        // The view's address after ## gives views with equal names separate windows. Cutting the
        // label at 200 bytes leaves room in the title for the address, which would otherwise be
        // lost.
        std::snprintf(title, sizeof title, "%.200s##%p", view->label.c_str(), static_cast<void*>(view.get()));
        // The window's close button clears visible, so the view is hidden but not deleted and its
        // handle stays valid.
        if (ImGui::Begin(title, &view->visible)) {
            ImGui::BeginChild("##Sections");
            for (auto& section : view->sections) {
                // Lets sections of one view have the same label and the same button names.
                ImGui::PushID(section.get());
                DrawSection(*section);
                ImGui::PopID();
            }
            ImGui::EndChild();
        }
        view->collapsed = ImGui::IsWindowCollapsed();
        ImGui::End();
    }
}

void DebugView_DrawMenu() {
    for (auto& view : g_views)
        ImGui::MenuItem(view->label.c_str(), nullptr, &view->visible);
}

int32_t DebugView_Count() {
    return static_cast<int32_t>(g_views.size());
}

int32_t DebugView_ControlCount() {
    int32_t count = 0;
    for (auto& view : g_views)
        for (auto& section : view->sections)
            count += static_cast<int32_t>(section->controls.size());
    return count;
}

const char* DebugView_Label(int32_t view, int32_t section) {
    if (view < 0 || view >= DebugView_Count()) return nullptr;
    DBGView& v = *g_views[static_cast<size_t>(view)];
    // A negative section asks for the view's own label; an index outside either list gives null.
    if (section < 0) return v.label.c_str();
    return section < static_cast<int32_t>(v.sections.size())
               ? v.sections[static_cast<size_t>(section)]->label.c_str()
               : nullptr;
}

std::vector<double> DebugView_LastDropDownValues() {
    std::vector<double> out;
    if (g_views.empty() || g_views.back()->sections.empty()) return out;
    auto& controls = g_views.back()->sections.back()->controls;
    if (controls.empty()) return out;
    // Gives an empty list when the newest control is not a drop-down, as the cast is then null.
    if (auto* drop = dynamic_cast<DBGDropDown*>(controls.back().get()))
        for (const RValue& v : drop->values)
            out.push_back(RValueToReal(&v));
    return out;
}

std::string DebugView_CopySection(int32_t view, int32_t section) {
    if (view < 0 || view >= DebugView_Count()) return "";
    DBGView& v = *g_views[static_cast<size_t>(view)];
    if (section < 0 || section >= static_cast<int32_t>(v.sections.size())) return "";
    return CopySection(*v.sections[static_cast<size_t>(section)]);
}

void DebugView_PasteSection(int32_t view, int32_t section, const char* text) {
    if (view < 0 || view >= DebugView_Count()) return;
    DBGView& v = *g_views[static_cast<size_t>(view)];
    if (section < 0 || section >= static_cast<int32_t>(v.sections.size())) return;
    PasteSection(*v.sections[static_cast<size_t>(section)], text);
}

void DebugView_ResetState() {
    // Deletes all controls, and with them the values the drop-downs hold. After that no control is
    // left that could clash with ids counted from 0 again.
    g_views.clear();
    g_controlIds = 0;
}

const RunStateRow kDebugViewsRunState{"debug views", nullptr, &DebugView_ResetState};

int32_t DebugView_WrapFrame(int64_t frame, int32_t count) {
    if (count <= 0) return 0;
    // The remainder takes the sign of the frame, so negative ones need the count added: with 8
    // frames, 9 gives 1 and -1 gives 7. The division is done in 64 bits, before the narrowing
    // cast.
    const int64_t wrapped = frame % count;
    return static_cast<int32_t>(wrapped < 0 ? wrapped + count : wrapped);
}
