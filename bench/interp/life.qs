// Grids of arrays: the game of life on a 64 x 48 board kept as an array of
// row arrays, the next board computed from the neighbours of each cell
// (edges wrap), for 300 generations.
function make_board(w, h) {
    var rows = [];
    for (var y = 0; y < h; y++) {
        rows[y] = array_create(w, 0);
    }
    return rows;
}

function step(board, next, w, h) {
    var alive = 0;
    for (var y = 0; y < h; y++) {
        var up = board[(y + h - 1) % h];
        var row = board[y];
        var down = board[(y + 1) % h];
        for (var x = 0; x < w; x++) {
            var left = (x + w - 1) % w;
            var right = (x + 1) % w;
            var n = up[left] + up[x] + up[right] + row[left] + row[right] + down[left] + down[x] + down[right];
            var cell = 0;
            if (n == 3 || (n == 2 && row[x] == 1)) {
                cell = 1;
                alive++;
            }
            next[y][x] = cell;
        }
    }
    return alive;
}

function main() {
    var w = 64;
    var h = 48;
    var board = make_board(w, h);
    var next = make_board(w, h);
    var seed = 99;
    for (var y = 0; y < h; y++) {
        for (var x = 0; x < w; x++) {
            seed = seed * 16807 % 2147483647;
            board[y][x] = seed % 3 == 0 ? 1 : 0;
        }
    }
    var history = 0;
    for (var gen = 0; gen < 300; gen++) {
        var alive = step(board, next, w, h);
        history = (history * 31 + alive) % 1000000007;
        var t = board;
        board = next;
        next = t;
    }
    return history;
}
//> 623000092
