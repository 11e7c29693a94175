// Prints the SHA-256 checksum of a file in lower-case hex, for install.cmd.
//   cscript //nologo sha256.js FILE
// Windows Script Host runs it on any Windows without PowerShell or a change of policy.
// Everything goes out through WScript.Echo (Wine's script host has no StdOut or StdErr
// objects): the checksum alone on success, a line starting "sha256.js:" and exit status
// 1 on failure. A script error may end the host with status 0, so install.cmd accepts
// only a line of 64 hex digits.
// The file is read as UTF-16 text, which hands every pair of bytes over unconverted
// (low byte first); a leading FF FE pair, which the reader takes for a byte-order mark
// and drops, is put back. A file of odd length cannot be read whole this way and is
// refused rather than checksummed wrongly (a DLL's length is a multiple of 512).
function fail(message) {
    WScript.Echo("sha256.js: " + message);
    WScript.Quit(1);
}

function readBytes(path) {
    var fso = new ActiveXObject("Scripting.FileSystemObject");
    if (!fso.FileExists(path)) fail("no file " + path);
    var size = fso.GetFile(path).Size;
    if (size % 2 != 0) fail(path + " has an odd length (" + size + " bytes)");
    var text = "";
    if (size > 0) {
        var stream = fso.OpenTextFile(path, 1, false, -1);
        text = stream.AtEndOfStream ? "" : stream.ReadAll();
        stream.Close();
    }
    var bytes = [];
    if (2 * text.length + 2 == size) bytes.push(0xff, 0xfe);
    else if (2 * text.length != size) fail("read " + 2 * text.length + " of the " + size + " bytes of " + path);
    for (var i = 0; i < text.length; i++) {
        var c = text.charCodeAt(i);
        bytes.push(c & 0xff, c >>> 8);
    }
    return bytes;
}

var K = [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2];

function rotr(x, n) { return (x >>> n) | (x << (32 - n)); }

function sha256(bytes) {
    var h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
    var length = bytes.length;
    bytes.push(0x80);
    while (bytes.length % 64 != 56) bytes.push(0);
    var bits = length * 8;
    var high = Math.floor(bits / 0x100000000), low = bits % 0x100000000;
    bytes.push((high >>> 24) & 0xff, (high >>> 16) & 0xff, (high >>> 8) & 0xff, high & 0xff,
               (low >>> 24) & 0xff, (low >>> 16) & 0xff, (low >>> 8) & 0xff, low & 0xff);
    var w = new Array(64);
    for (var block = 0; block < bytes.length; block += 64) {
        for (var t = 0; t < 16; t++) {
            var j = block + 4 * t;
            w[t] = (bytes[j] << 24) | (bytes[j + 1] << 16) | (bytes[j + 2] << 8) | bytes[j + 3];
        }
        for (t = 16; t < 64; t++) {
            var s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >>> 3);
            var s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >>> 10);
            w[t] = (w[t - 16] + s0 + w[t - 7] + s1) | 0;
        }
        var a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (t = 0; t < 64; t++) {
            var t1 = (k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t]) | 0;
            var t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
            k = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
        }
        h[0] = (h[0] + a) | 0; h[1] = (h[1] + b) | 0; h[2] = (h[2] + c) | 0; h[3] = (h[3] + d) | 0;
        h[4] = (h[4] + e) | 0; h[5] = (h[5] + f) | 0; h[6] = (h[6] + g) | 0; h[7] = (h[7] + k) | 0;
    }
    var hex = "";
    for (var i = 0; i < 8; i++) hex += ("0000000" + (h[i] >>> 0).toString(16)).slice(-8);
    return hex;
}

if (WScript.Arguments.length != 1) fail("usage: cscript //nologo sha256.js FILE");
WScript.Echo(sha256(readBytes(WScript.Arguments(0))));
