// String constants pushed again and again by the same instructions: the
// text each push gives stays the constant's, whatever was done to an
// earlier push's text (appended to in a local, in a struct field, in an
// array element, taken apart, used as a ds_map key), and struct literals of
// constant names give every struct its own fields.
function tag(v) {
    var t = "<";
    t += v;
    return t + ">";
}

function main() {
    var out = "";
    var keys = ds_map_create();
    var made = [];
    for (var i = 0; i < 4; i++) {
        var s = "ab";
        s += "c";
        s += string(i);
        var box = {name: "x", items: ["p"]};
        box.name += "y";
        box.items[0] += "q";
        var first = string_char_at("ab", 1);
        ds_map_add(keys, "k" + string(i % 2), "v");
        out += s + " " + box.name + box.items[0] + " " + tag("ab") + first + " ";
        made[i] = box;
    }
    show_debug_message(out + ".");
    made[0].name = "changed";
    show_debug_message(made[1].name + " " + string(ds_map_size(keys)) + " " + "ab");
    ds_map_destroy(keys);
    return 0;
}
//> abc0 xypq <ab>a abc1 xypq <ab>a abc2 xypq <ab>a abc3 xypq <ab>a .
//> xy 2 ab
//> 0
