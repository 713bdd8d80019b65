// Recursion with backtracking: the ways to place n queens on an n x n
// board, the columns and both diagonals marked in arrays, solved for
// several board sizes.
function place(row, n, cols, diag1, diag2) {
    if (row == n) {
        return 1;
    }
    var count = 0;
    for (var c = 0; c < n; c++) {
        var d1 = row + c;
        var d2 = row - c + n - 1;
        if (cols[c] == 0 && diag1[d1] == 0 && diag2[d2] == 0) {
            cols[c] = 1;
            diag1[d1] = 1;
            diag2[d2] = 1;
            count += place(row + 1, n, cols, diag1, diag2);
            cols[c] = 0;
            diag1[d1] = 0;
            diag2[d2] = 0;
        }
    }
    return count;
}

function solve(n) {
    return place(0, n, array_create(n, 0), array_create(2 * n, 0), array_create(2 * n, 0));
}

function main() {
    var checksum = 0;
    for (var n = 4; n <= 11; n++) {
        checksum = (checksum * 1000 + solve(n)) % 1000000007;
    }
    return checksum;
}
//> 324544526
