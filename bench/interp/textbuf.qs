// String building with flushes: a log writer that appends short pieces to
// a line and, when the line passes 72 characters, flushes it into the
// array of finished lines and starts a new one; at the end the lines are
// joined into one text.
function main() {
    var words = ["player", "hit", "goblin", "for", "12", "damage", "critical!", "gold", "+5", "xp", "level", "up"];
    var finished = [];
    var count = 0;
    var line = "";
    var total_length = 0;
    for (var i = 0; i < 320000; i++) {
        var piece = words[(i * 7) % 12];
        line += piece;
        line += " ";
        if (string_length(line) > 72) {
            finished[count] = line;
            count++;
            total_length += string_length(line);
            line = "";
        }
        if (count == 500) {
            var text = string_join_ext("\n", finished, 0, count);
            total_length += string_length(text) % 1000;
            count = 0;
        }
    }
    return total_length * 1000 + count + string_length(line);
}
//> 1684073239
