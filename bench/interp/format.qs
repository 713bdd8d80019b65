// String formatting: the labels a HUD and a debug view rebuild each frame
// (scores, timers, positions and percentages made with string,
// string_format and concatenation), checked by their lengths and a few of
// their characters.
function pad2(n) {
    return n < 10 ? "0" + string(n) : string(n);
}

function timer_text(frames) {
    var seconds = frames div 60;
    return string(seconds div 60) + ":" + pad2(seconds % 60) + "." + pad2(frames % 60);
}

function main() {
    var checksum = 0;
    var x = 12.5;
    var y = 300.25;
    for (var frame = 0; frame < 24000; frame++) {
        var score = frame * 37;
        var label = "Score: " + string(score) + "  Lives: " + string(3 - frame % 4);
        var timer = "Time " + timer_text(frame * 3);
        var pos = "pos " + string_format(x, 0, 2) + "," + string_format(y, 0, 2);
        var ratio = string(frame % 100 / 7) + "%";
        var speed = string_format(frame * 0.37, 6, 1);
        x += 0.77;
        y -= 0.13;
        checksum += string_length(label) + string_length(timer) * 3 + string_length(pos) * 7;
        checksum += string_length(ratio) * 11 + string_length(speed) * 13;
        checksum += string_ord_at(pos, string_length(pos)) + string_ord_at(ratio, 1);
    }
    return checksum;
}
//> 11049590
