// The HUD controller's developer views (object 25). Its Draw shows the
// collision geometry of every instance over the room: solid boxes and
// height maps, hit boxes, trigger boxes and positions, each view behind its
// own switch. Its Draw GUI shows the frame rate and the debug screen, a
// dark panel along the right edge with the player's, the camera's, the
// music's and the stage's state as text.
#include "Core/Error.h"
#include "Core/Main.h"
#include "Game/DebugScreen.h"
#include "Game/GameCode.h"
#include "Game/GameTables.h"

#include <cmath>

namespace game {

namespace {

// Each of the two event functions at the end tests switches held by the controller and calls the
// matching view. The room views share EveryInstance, which steps through the instances and hands
// each one's variables to a lambda, while small helpers turn plain doubles into runtime values for
// the drawing calls. For the panel, track names and events are looked up first and then passed to
// ComposeText, which builds the whole text as one string. DebugScreenText uses the same path
// without drawing. Alpha, font and alignment are shared draw state, so views that change alpha set
// it back to 1, and text is drawn only after SetFont.
constexpr int32_t kAudioObject = 1;
constexpr int32_t kCameraObject = 7;
constexpr int32_t kStageObject = 32;
constexpr int32_t kPlayerObject = 35;
// The value of GameMaker's "all" keyword, which With takes in place of an object index.
constexpr double kAllInstances = -3;
// GameMaker colours hold blue in the high byte and red in the low one. 65535 is 0x00FFFF, red and
// green, hence yellow; 16776960 is 0xFFFF00, blue and green, hence aqua, the reverse of the usual
// RGB reading.
constexpr double kYellow = 65535;
constexpr double kMagenta = 16711935;
constexpr double kAqua = 16776960;
constexpr double kBlack = 0;
constexpr double kWhite = 16777215;
constexpr double kBoxAlpha = 0.5;
constexpr double kPanelAlpha = 0.65;

// Rounds down, not towards zero, so a position of -0.25 falls on pixel -1 and shapes do not shift
// by one when they cross the room's origin.
double Floor(double value) {
    return std::floor(value);
}

// The alpha stays in force for all later drawing until it is set again, so a caller that lowers it
// must put 1 back before it returns.
void SetAlpha(CInstance* self, CInstance* other, double alpha) {
    const RValue value = MakeRealValue(alpha);
    CallBuiltinNamed(self, other, "draw_set_alpha", {&value});
}

// The builtin takes one colour for each corner; passing the same one four times gives a flat fill.
// The final false turns outline mode off, so the box is filled and the draw alpha decides how much
// of the room shows through.
void Rectangle(CInstance* self, CInstance* other, double x1, double y1, double x2, double y2, double colour) {
    const RValue values[6] = {MakeRealValue(x1), MakeRealValue(y1),     MakeRealValue(x2),
                              MakeRealValue(y2), MakeRealValue(colour), Bool(false)};
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_draw_rectangle_colour,
                {&values[0], &values[1], &values[2], &values[3], &values[4], &values[4], &values[4],
                 &values[4], &values[5]});
}

// The colour goes in twice, once for each end, so the line has no gradient.
void Line(CInstance* self, CInstance* other, double x1, double y1, double x2, double y2, double colour) {
    const RValue values[5] = {MakeRealValue(x1), MakeRealValue(y1), MakeRealValue(x2), MakeRealValue(y2),
                              MakeRealValue(colour)};
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_draw_line_colour,
                {&values[0], &values[1], &values[2], &values[3], &values[4], &values[4]});
}

void Point(CInstance* self, CInstance* other, double x, double y, double colour) {
    const RValue values[3] = {MakeRealValue(x), MakeRealValue(y), MakeRealValue(colour)};
    CallBuiltinNamed(self, other, "draw_point_colour", {&values[0], &values[1], &values[2]});
}

// Compares the instance's own object index, so an instance of an object that merely inherits from
// the player's object does not count as the player.
bool IsPlayer(CInstance* instance) {
    return compare::Eq(NumberOfBuiltin(instance, var_object_index), kPlayerObject);
}

// Runs the view on every instance of the room, the HUD controller's own
// included.
template <class View>
void EveryInstance(CInstance* self, CInstance* other, View view) {
    // With moves these two variables from instance to instance, and the lambda reads them by
    // reference. They are copies, so the caller's self and other still name the HUD controller
    // once the loop ends.
    CInstance* instance = self;
    CInstance* caller = other;
    With(instance, caller, MakeRealValue(kAllInstances), [&] { view(InstanceVars(instance, caller)); });
}

void SolidView(CInstance* self, CInstance* other) {
    SetAlpha(self, other, kBoxAlpha);
    EveryInstance(self, other, [&](const InstanceVars& it) {
        CInstance* s = it.self();
        if (IsPlayer(s)) {
            // The player's box is centred on PosX and PosY, not on the built-in x and y. With
            // DefaultRadiusX 9 and PosX 50.6, r is 10 and the box runs from column 40 to column
            // 60: 21 columns, the centre one included, which is why no 1 is taken off the far
            // edges as it is for other instances.
            const double r = it[var_DefaultRadiusX] + 1;
            const double px = it[var_PosX], py = it[var_PosY], ry = it[var_RadiusY];
            Rectangle(s, other, Floor(px - r), Floor(py - ry), Floor(px + r), Floor(py + ry), kYellow);
            // Leaves the lambda for this instance only; the loop goes on with the next one.
            return;
        }
        RValueHolder map;
        GetSelf(s, var_Obj_SolidMap, map);
        const double x = NumberOfBuiltin(s, var_x), y = NumberOfBuiltin(s, var_y);
        const double halfX = it[var_Obj_SolidX], halfY = it[var_Obj_SolidY];
        if (ArrayLength(map) == 0) {
            // Without a height map the solid is a plain box. The far edges lose 1 because both
            // edges are drawn: x 100 and halfX 8 give columns 92 to 107, which are 16, twice the
            // half width.
            Rectangle(s, other, x - halfX, y - halfY, x + halfX - 1, y + halfY - 1, kYellow);
            return;
        }
        // One vertical line a column, its height from the map; a mirrored
        // instance reads the map from its end.
        for (int32_t i = 0; i < ArrayLength(map); ++i) {
            RValueHolder xscale, yscale, height;
            GetBuiltin(s, var_image_xscale, xscale);
            const int32_t length = ArrayLength(map);
            // A positive image_xscale counts as true and a negative one as false. In a map of 16
            // entries, column 0 reads entry 0 when unmirrored and entry 15 when mirrored, while
            // the column itself is still drawn from left to right.
            Element(height, map, s, IsTrue(xscale) ? i : (length - 1) - i);
            const double h = Real(height);
            const double cx = x - halfX + i;
            GetBuiltin(s, var_image_yscale, yscale);
            // Both ends move with the height, so the line keeps a length of 2 * halfY. With y 100,
            // halfY 8 and h 4, an upright instance gets a line from 119 up to 103; a flipped one,
            // measured from its upper edge, gets 79 down to 95.
            if (IsTrue(yscale))
                Line(s, other, cx, y + halfY + (2 * halfY - h) - 1, cx, y + halfY - h - 1, kYellow);
            else
                Line(s, other, cx, y - halfY - (2 * halfY - h) - 1, cx, y - halfY + h - 1, kYellow);
        }
    });
    // Back to opaque, or whatever is drawn after this view would be half transparent too.
    SetAlpha(self, other, 1);
}

void HitboxView(CInstance* self, CInstance* other) {
    SetAlpha(self, other, kBoxAlpha);
    EveryInstance(self, other, [&](const InstanceVars& it) {
        CInstance* s = it.self();
        // Outside debug mode the player's hit box comes from the first entry of HitboxData, whose
        // four numbers are used as room coordinates in the order left, top, right, bottom. In
        // debug mode the player falls through to the half sizes around x and y, like other
        // instances.
        if (IsPlayer(s) && !it.Is(var_DebugMode)) {
            RValueHolder data, box, edge;
            GetSelf(s, var_HitboxData, data);
            Element(box, data, s, 0);
            double edges[4];
            for (int32_t i = 0; i < 4; ++i) {
                Element(edge, box, s, i);
                edges[i] = Real(edge);
            }
            Rectangle(s, other, edges[0], edges[1], edges[2], edges[3], kMagenta);
            return;
        }
        const double x = NumberOfBuiltin(s, var_x), y = NumberOfBuiltin(s, var_y);
        const double halfX = it[var_Obj_HitX], halfY = it[var_Obj_HitY];
        Rectangle(s, other, x - halfX, y - halfY, x + halfX - 1, y + halfY - 1, kMagenta);
    });
    SetAlpha(self, other, 1);
}

void TriggerView(CInstance* self, CInstance* other) {
    SetAlpha(self, other, kBoxAlpha);
    EveryInstance(self, other, [&](const InstanceVars& it) {
        CInstance* s = it.self();
        const double x = NumberOfBuiltin(s, var_x), y = NumberOfBuiltin(s, var_y);
        // The four trigger values are signed offsets from the instance's position, not half sizes,
        // so the box need not be centred on it. With x 100, left -16 and right 16 it covers
        // columns 84 to 115.
        Rectangle(s, other, x + it[var_Obj_TriggerLeft], y + it[var_Obj_TriggerTop],
                  x + it[var_Obj_TriggerRight] - 1, y + it[var_Obj_TriggerBottom] - 1, kAqua);
    });
    SetAlpha(self, other, 1);
}

// A white cross with a black centre on every instance's position.
void PositionView(CInstance* self, CInstance* other) {
    EveryInstance(self, other, [&](const InstanceVars& it) {
        CInstance* s = it.self();
        const bool player = IsPlayer(s);
        const double px = player ? it[var_PosX] : NumberOfBuiltin(s, var_x);
        const double py = player ? it[var_PosY] : NumberOfBuiltin(s, var_y);
        // Flooring puts each point on a whole pixel: px 10.6 gives the centre at 10 and the side
        // arms at 9 and 11. The player uses PosX and PosY so that the mark agrees with its box in
        // SolidView.
        Point(s, other, Floor(px), Floor(py), kBlack);
        Point(s, other, Floor(px + 1), Floor(py), kWhite);
        Point(s, other, Floor(px - 1), Floor(py), kWhite);
        Point(s, other, Floor(px), Floor(py + 1), kWhite);
        Point(s, other, Floor(px), Floor(py - 1), kWhite);
    });
}

// string() of a value.
std::string Text(CInstance* self, CInstance* other, const RValue& value) {
    RValueHolder text;
    CallBuiltin(self, other, text, fn_string, {&value});
    // Anything but a string with text gives an empty string. The characters are copied into the
    // std::string before the holder that owns the result goes out of scope.
    return text.kind == VALUE_STRING && text.pString != nullptr && text.pString->text != nullptr
               ? text.pString->text
               : "";
}

// Reads a variable by object index instead of through self, because the values shown belong to
// other controllers than the HUD's.
std::string TextOf(CInstance* self, CInstance* other, int32_t object, const NameRef& name) {
    RValueHolder value;
    GetOfObject(object, name, value);
    return Text(self, other, value);
}

// For values computed here, such as a floored position, that have no variable of their own to
// read.
std::string NumberText(CInstance* self, CInstance* other, double value) {
    return Text(self, other, MakeRealValue(value));
}

// A track is an array on the audio controller: the callers take its event code from element 0, its
// sound from element 1 and the event's time from element 2. It is read again on each call, so no
// copy is kept between rows.
void TrackElement(CInstance* self, int32_t index, const NameRef& track, RValue& out) {
    RValueHolder array;
    GetOfObject(kAudioObject, track, array);
    Element(out, array, self, index);
}

// The sound's name in capitals, or "NOT PLAYING" without one.
std::string TrackName(CInstance* self, CInstance* other, const NameRef& track) {
    RValueHolder sound;
    TrackElement(self, 1, track, sound);
    // Tested before the name is asked for, so the name builtin is not called with the value that
    // stands for no sound.
    if (!IsTrue(sound)) return "NOT PLAYING";
    RValueHolder name, upper;
    CallBuiltin(self, other, name, fn_audio_get_name, {&sound});
    CallBuiltin(self, other, upper, fn_string_upper, {&name});
    return Text(self, other, upper);
}

// The pending event's name. A code outside 0 to 3 leaves the name unset,
// and joining it into the text fails as joining an unset value would.
std::string EventName(CInstance* self, const NameRef& track) {
    static const char* const kNames[] = {"IDLE", "MUTE", "UNMUTE", "STOP"};
    RValueHolder code;
    TrackElement(self, 0, track, code);
    // The code is compared as a value and not converted to an array index first. A code of 1.5
    // therefore matches nothing and raises the error, where a conversion could have turned it into
    // a valid index.
    for (int32_t i = 0; i < 4; ++i)
        if (CompareValue(code, MakeRealValue(i)) == 0) return kNames[i];
    RaiseRuntimeErrorText("unable to add a number to string");
    return {};
}

// Asks a builtin about the track's sound and gives the answer as text; TrackRows uses it for
// volume and position, which are not stored in the track array.
std::string TrackCall(CInstance* self, CInstance* other, const NameRef& track, const NameRef& builtin) {
    RValueHolder sound, answer;
    TrackElement(self, 1, track, sound);
    CallBuiltin(self, other, answer, builtin, {&sound});
    return Text(self, other, answer);
}

std::string TrackText(CInstance* self, CInstance* other, const NameRef& track, int32_t index) {
    RValueHolder value;
    TrackElement(self, index, track, value);
    return Text(self, other, value);
}

// The five rows of a music track: its sound's name, its pending event, the
// event's time, the sound's volume and position.
std::string TrackRows(CInstance* self, CInstance* other, const std::string& which, const NameRef& track,
                      const std::string& name, const std::string& event) {
    // The name and the event arrive as finished strings because the callers look them up
    // beforehand; only the time, volume and position are read while the rows are joined.
    std::string rows = "\n   " + which + " TRACK: " + name;
    rows += "\n   " + which + " EVENT: " + event;
    rows += "\n   " + which + " EVENT TIME: " + TrackText(self, other, track, 2);
    rows += "\n   " + which + " VOLUME: " + TrackCall(self, other, track, fn_audio_sound_get_gain);
    rows +=
        "\n   " + which + " POSITION: " + TrackCall(self, other, track, fn_audio_sound_get_track_position);
    return rows;
}

// Alignment and font are draw state that other code may have left at different values, so both
// text paths call this before they draw.
void SetFont(CInstance* self, CInstance* other) {
    const RValue left = MakeRealValue(0);
    CallBuiltinNamed(self, other, "draw_set_halign", {&left});
    RValueHolder font;
    GetGlobal(var_FontDefault, font);
    CallBuiltinNamed(self, other, "draw_set_font", {&font});
}

void FrameRateLine(CInstance* self, CInstance* other) {
    SetFont(self, other);
    RValueHolder rate, whole;
    GetBuiltin(self, var_fps_real, rate);
    // Cuts the rate to a whole number, so 59.94 is shown as "FPS: 59".
    CallBuiltin(self, other, whole, fn_floor, {&rate});
    RValueHolder text;
    const std::string line = "FPS: " + Text(self, other, whole);
    CreateStringValue(&text, line.c_str());
    const RValue values[5] = {MakeRealValue(8), MakeRealValue(NumberOfGlobal(var_Height) - 4),
                              MakeRealValue(0.5), MakeRealValue(0.5), MakeRealValue(0)};
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_draw_text_transformed,
                {&values[0], &values[1], &text, &values[2], &values[3], &values[4]});
}

std::string ComposeText(CInstance* self, CInstance* other, const std::string& primaryName,
                        const std::string& primaryEvent, const std::string& secondaryName,
                        const std::string& secondaryEvent) {
    // These short lambdas fix the object index, so each row below names only the variable. They
    // read the live value on each call.
    const auto player = [&](const NameRef& name) { return TextOf(self, other, kPlayerObject, name); };
    const auto camera = [&](const NameRef& name) { return TextOf(self, other, kCameraObject, name); };
    const auto stage = [&](const NameRef& name) { return TextOf(self, other, kStageObject, name); };
    const auto number = [&](double value) { return NumberText(self, other, value); };
    RValueHolder mode, item;
    GetOfObject(kPlayerObject, var_CollisionMode, mode);
    std::string modes[2];
    for (int32_t i = 0; i < 2; ++i) {
        Element(item, mode, self, i);
        modes[i] = Text(self, other, item);
    }
    // Sprite and image values are built-in variables, read through an instance pointer and not by
    // object index as the rows for the player's own variables are.
    CInstance* p = InstanceOf(MakeRealValue(kPlayerObject));
    RValueHolder sprite, spriteName, upper;
    GetBuiltin(p, var_sprite_index, sprite);
    CallBuiltin(self, other, spriteName, fn_sprite_get_name, {&sprite});
    CallBuiltin(self, other, upper, fn_string_upper, {&spriteName});
    const bool grounded = TrueOfObject(kPlayerObject, var_Grounded);
    // Rolling is not read from a variable of its own: it means spinning while on the ground, so a
    // spin in the air shows SPINNING as true and ROLLING as false.
    const bool rolling = grounded && TrueOfObject(kPlayerObject, var_Spinning);
    std::string text;
    text += "         TELVARIN  FRAMEWORK\n            DEBUG SCREEN\n\n\n          * objPlayer MOTION *\n\n  "
            " POS X: " +
            number(std::floor(NumberOfObject(kPlayerObject, var_PosX)));
    // The first number is the whole pixel that the room views draw at, the second the stored
    // position: PosX -0.25 reads -1 and then REAL: -0.25.
    text += " REAL: " + player(var_PosX);
    text += "\n   POS Y: " + number(std::floor(NumberOfObject(kPlayerObject, var_PosY)));
    text += " REAL: " + player(var_PosY);
    text += "\n   X SPEED : " + player(var_Xsp);
    text += "\n   Y SPEED: " + player(var_Ysp);
    text += "\n   GROUND SPEED: " + player(var_Gsp);
    text += "\n   GRAVITY: " + player(var_Grv);
    text += "\n   GROUND LOCK: " + player(var_GroundLock);
    text += "\n   AIR LOCK: " + player(var_AirLock);
    text += "\n   SLOPE GRAVITY: " + player(var_SlopeGravity);
    text += "\n   ANGLE: " + player(var_Angle);
    text += "\n   AIR TIMER: " + player(var_AirTimer);
    text += "\n   COLLISION MODE: " + modes[0];
    text += " : " + modes[1];
    text += "\n\n         * objPlayer FLAGS *\n";
    text += "\n   X RADIUS: " + player(var_RadiusX);
    text += "\n   Y RADIUS: " + player(var_RadiusY);
    // The same DefaultRadiusX + 1 that SolidView uses for the player's half width; keep the two in
    // step.
    text += "\n   WIDE X RADIUS: " + number(NumberOfObject(kPlayerObject, var_DefaultRadiusX) + 1);
    text += "\n   ON OBJECT: " + player(var_OnObject);
    text += "\n   GROUNDED: " + player(var_Grounded);
    text += "\n   FACING: " + player(var_Facing);
    text += "\n   SPINNING: " + player(var_Spinning);
    text += "\n   JUMPING: " + player(var_Jumping);
    text += "\n   ROLLING: " + Text(self, other, Bool(rolling));
    text += "\n   PUSHING: " + player(var_Pushing);
    text += "\n   LAYER: " + player(var_Layer);
    text += "\n   INVIN FRAMES: " + player(var_InvincibilityFrames);
    text += "\n   HURT: " + player(var_Hurt);
    text += "\n\n         * objPlayer VISUALS *\n";
    text += "\n   ANIMATION ID: " + player(var_Animation);
    text += "\n   SPRITE: " + Text(self, other, upper);
    // Frames count from 0, so 1 is added to make the last one agree with the total: index 3 of
    // four frames reads 4.
    text += "\n   CURRENT FRAME: " + number(NumberOfBuiltin(p, var_image_index) + 1);
    text += "\n   FRAMES TOTAL: " + Text(self, other, MakeRealValue(NumberOfBuiltin(p, var_image_number)));
    text += "\n   VISUAL ANGLE: " + player(var_VisualAngle);
    text += "\n\n              * CAMERA *\n";
    text += "\n   X: " + camera(var_PosX);
    text += " VIEW X: " + camera(var_ViewX);
    text += "\n   Y: " + camera(var_PosY);
    text += " VIEW Y: " + camera(var_ViewY);
    text += "\n   SHIFT X: " + camera(var_ShiftX);
    text += "\n   SHIFT Y: " + camera(var_ShiftY);
    text += "\n   SCROLL DELAY: " + camera(var_ScrollDelay);
    text += "\n   OVERVIEW DELAY: " + camera(var_OverviewDelay);
    text += "\n   OVERVIEW SHIFT: " + camera(var_OverviewOffset);
    text += "\n   Qd SHIFT: " + camera(var_ExtendedOffset);
    text += "\n\n              * AUDIO *\n";
    text += TrackRows(self, other, "PRIMARY", var_PrimaryTrack, primaryName, primaryEvent);
    // A single variable of the audio controller and not part of a track array, which is why it
    // stands between the two calls of TrackRows.
    text += "\n\tMUTE HOLD: " + TextOf(self, other, kAudioObject, var_MuteHold);
    text += TrackRows(self, other, "SECONDARY", var_SecondaryTrack, secondaryName, secondaryEvent);
    text += "\n\n              * STAGE *\n";
    text += "\n   T BOUND: " + stage(var_TopBoundary);
    text += " TARGET: " + stage(var_TargetTopBoundary);
    text += "\n   B BOUND: " + stage(var_BottomBoundary);
    text += " TARGET: " + stage(var_TargetBottomBoundary);
    text += "\n   L BOUND: " + stage(var_LeftBoundary);
    text += " TARGET: " + stage(var_TargetLeftBoundary);
    text += "\n   R BOUND: " + stage(var_RightBoundary);
    text += " TARGET: " + stage(var_TargetRightBoundary);
    RValueHolder count;
    GetBuiltin(self, var_instance_count, count);
    text += "\n   OBJECTS LOADED: " + Text(self, other, count);
    return text;
}

void DebugScreen(CInstance* self, CInstance* other) {
    // The lookups come before any drawing. An event code that raises an error does so while the
    // alpha is still untouched and the panel not yet drawn.
    const std::string primaryName = TrackName(self, other, var_PrimaryTrack);
    const std::string secondaryName = TrackName(self, other, var_SecondaryTrack);
    const std::string primaryEvent = EventName(self, var_PrimaryTrack);
    const std::string secondaryEvent = EventName(self, var_SecondaryTrack);
    const double width = NumberOfGlobal(var_Width), height = NumberOfGlobal(var_Height);
    SetAlpha(self, other, kPanelAlpha);
    Rectangle(self, other, width - 90, 4, width - 4, height - 4, kBlack);
    // Only the panel is see-through; the text drawn over it uses the same draw alpha and has to be
    // opaque to stay legible.
    SetAlpha(self, other, 1);
    SetFont(self, other);
    const std::string text =
        ComposeText(self, other, primaryName, primaryEvent, secondaryName, secondaryEvent);
    RValueHolder value;
    CreateStringValue(&value, text.c_str());
    // In order: x, y, line spacing, wrap width, scale and angle. Spacing and wrap width are in
    // unscaled text units, so 256 at scale 0.28 is about 72 pixels. With a width of 400 the panel
    // covers 310 to 396 and the text starts at 314, which leaves 82.
    const RValue values[6] = {MakeRealValue(width - 86), MakeRealValue(8),    MakeRealValue(8),
                              MakeRealValue(256),        MakeRealValue(0.28), MakeRealValue(0)};
    RValueHolder ignored;
    CallBuiltin(self, other, ignored, fn_draw_text_ext_transformed,
                {&values[0], &values[1], &value, &values[2], &values[3], &values[4], &values[4], &values[5]});
}

} // namespace

// C++ leaves the order of the four lookups open. That does no harm here, since they only read and
// a bad event code raises the same message for either track.
std::string DebugScreenText(CInstance* self, CInstance* other) {
    return ComposeText(self, other, TrackName(self, other, var_PrimaryTrack),
                       EventName(self, var_PrimaryTrack), TrackName(self, other, var_SecondaryTrack),
                       EventName(self, var_SecondaryTrack));
}

// The switches are independent, so several views can be on at once. Later views cover earlier
// ones, and the position marks come last so that the boxes do not hide them.
void qxl_Object_just_those_two_Draw_0(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_just_those_two_Draw_0", 1);
    if (TrueOfSelf(self, var_DebugSolids)) SolidView(self, other);
    scope.Line(40);
    if (TrueOfSelf(self, var_DebugHitboxes)) HitboxView(self, other);
    scope.Line(56);
    if (TrueOfSelf(self, var_DebugTriggers)) TriggerView(self, other);
    scope.Line(66);
    if (TrueOfSelf(self, var_DebugPositions)) PositionView(self, other);
}

// Places its text by the global Width and Height, not by room positions. The panel is drawn after
// the frame rate and would cover it where they overlap.
void qxl_Object_just_those_two_Draw_64(CInstance* self, CInstance* other) {
    ScriptEntryScope scope(self, "qxl_Object_just_those_two_Draw_64", 1);
    if (TrueOfSelf(self, var_DebugFPS)) FrameRateLine(self, other);
    scope.Line(6);
    if (TrueOfSelf(self, var_DebugVariables)) DebugScreen(self, other);
}

} // namespace game
