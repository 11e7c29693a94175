"""The datasheet's inline script: the table sorted and filtered by its columns under a header
that stays, the pair finder, and what the page's fragment asks for on loading (#sort, #filter,
#find, #measure)."""

SCRIPT = r"""
"use strict";
(function () {
  var table = document.getElementById("pairs");
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var keys = ["x", "y", "fwhm-x-0", "fwhm-y-0", "leaving-0", "fwhm-x-30", "fwhm-y-30", "leaving-30"];
  // A row's figure for a column key, as a number (NaN where there is no width).
  function value(row, key) {
    var text = row.cells[keys.indexOf(key)].getAttribute("data-v");
    return text === "" ? NaN : parseFloat(text);
  }
  function sortBy(key, order) {
    var sign = order === "descending" ? -1 : 1;
    rows.sort(function (a, b) {
      var u = value(a, key), v = value(b, key);
      if (isNaN(u) || isNaN(v)) return isNaN(u) - isNaN(v);  // no width: always last
      return sign * (u - v) || (value(a, "x") - value(b, "x")) || (value(a, "y") - value(b, "y"));
    });
    rows.forEach(function (row) { body.appendChild(row); });
    table.querySelectorAll("th[data-key]").forEach(function (th) {
      if (th.getAttribute("data-key") === key) th.setAttribute("aria-sort", order);
      else th.removeAttribute("aria-sort");
    });
  }
  // A number as typed: digits with at most one decimal point (a comma reads as one), and
  // nothing else; NaN for anything else ("10..40", "5x", "").
  var NUMBER = "([0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)";
  function number(text) {
    var t = String(text).trim().replace(",", ".");
    return new RegExp("^" + NUMBER + "$").test(t) ? parseFloat(t) : NaN;
  }
  // "60", ">=30", "<5", "10-40", "10..40", "10 to 40": a test of a number; null for an
  // empty filter, undefined for one not understood. `exact`: a number must match exactly
  // (the angles X and Y, which the DLL compares exactly), else within 0.5 % (a figure).
  function condition(text, exact) {
    text = text.trim().replace(/,/g, ".");
    if (text === "") return null;
    var m = new RegExp("^(<=|>=|<|>|=)?\\s*" + NUMBER + "$").exec(text);
    if (m) {
      var n = parseFloat(m[2]);
      switch (m[1]) {
        case "<": return function (v) { return v < n; };
        case "<=": return function (v) { return v <= n; };
        case ">": return function (v) { return v > n; };
        case ">=": return function (v) { return v >= n; };
        default: return exact ? function (v) { return v === n; }
                              : function (v) { return Math.abs(v - n) <= 0.005 * n + 1e-9; };
      }
    }
    m = new RegExp("^" + NUMBER + "\\s*(?:-|\\.\\.|to)\\s*" + NUMBER + "$").exec(text);
    if (m) {
      var lo = parseFloat(m[1]), hi = parseFloat(m[2]);
      if (lo <= hi) return function (v) { return v >= lo && v <= hi; };
    }
    return undefined;
  }
  function filter() {
    var tests = [], wrong = [];
    table.querySelectorAll("thead input").forEach(function (input) {
      var key = input.getAttribute("data-key");
      var test = condition(input.value, key === "x" || key === "y");
      input.setAttribute("aria-invalid", test === undefined ? "true" : "false");
      if (test === undefined) wrong.push(input.getAttribute("aria-label").replace(/^filter /, "") + ": \u201c" + input.value.trim() + "\u201d");
      else if (test) tests.push([key, test]);
    });
    var shown = 0;
    rows.forEach(function (row) {
      var keep = tests.every(function (t) { var v = value(row, t[0]); return !isNaN(v) && t[1](v); });
      row.hidden = !keep;
      shown += keep;
    });
    document.getElementById("shown").textContent = shown + " of " + rows.length + " pairs shown." +
        (wrong.length ? " Not understood, so not applied: " + wrong.join(", ") +
                        " (a number, a bound such as >=30 or a range such as 10-40)." : "");
  }
  table.querySelectorAll("th[data-key] button").forEach(function (button) {
    button.addEventListener("click", function () {
      var th = button.parentNode;
      sortBy(th.getAttribute("data-key"), th.getAttribute("aria-sort") === "ascending" ? "descending" : "ascending");
    });
  });
  table.querySelectorAll("thead input").forEach(function (input) { input.addEventListener("input", filter); });

  // The pair finder: the nearest pairs by the logarithmic distance of the model's widths
  // from the wanted ones, at the chosen incidence. A width marked as reaching the horizon
  // counts as its number; one with no number (180 in data-v) and no light are left out.
  // Within 10 %: both widths between 0.9 and 1.1 times the wanted ones.
  var CLOSE = 0.1;
  function clearFound(message) {
    var out = document.getElementById("found");
    out.tBodies[0].textContent = "";
    out.hidden = true;
    document.getElementById("finder-result").textContent = message;
  }
  function find(wantX, wantY, incidence) {
    if (!(wantX > 0 && wantY > 0 && wantX <= 180 && wantY <= 180)) {
      clearFound("Not understood: give each wanted width as a number of degrees above 0 and at most 180.");
      return;
    }
    var scored = [];
    rows.forEach(function (row) {
      var x = value(row, "fwhm-x-" + incidence), y = value(row, "fwhm-y-" + incidence);
      var noNumber = function (k) { return row.cells[keys.indexOf(k + incidence)].getAttribute("data-printed").indexOf(" deg") < 0; };
      if (isNaN(x) || isNaN(y) || noNumber("fwhm-x-") || noNumber("fwhm-y-")) return;
      var d = Math.sqrt(Math.pow(Math.log(x / wantX), 2) + Math.pow(Math.log(y / wantY), 2));
      scored.push([d, row, x, y]);
    });
    scored.sort(function (a, b) { return a[0] - b[0]; });
    var out = document.getElementById("found");
    var tbody = out.tBodies[0];
    tbody.textContent = "";
    var column = incidence === "30" ? 5 : 2;
    var close = function (s) { return Math.abs(s[2] / wantX - 1) <= CLOSE + 1e-12 && Math.abs(s[3] / wantY - 1) <= CLOSE + 1e-12; };
    var where = (incidence === "30" ? "at 30° incidence" : "at normal incidence");
    var wanted = wantX + "° × " + wantY + "° " + where;
    document.getElementById("finder-result").textContent = !scored.length ? "No listed pair has both widths " + where + "."
        : close(scored[0]) ? "Nearest listed pairs for " + wanted + ", nearest first:"
        : "Nothing close: no listed pair comes within 10 % of " + wanted +
          " along both axes. The nearest, for what they are worth:";
    scored.slice(0, 5).forEach(function (s, k) {
      var row = s[1], tr = document.createElement("tr");
      if (k === 0) tr.className = "best";
      tr.setAttribute("data-x", row.getAttribute("data-x"));
      tr.setAttribute("data-y", row.getAttribute("data-y"));
      if (close(s)) tr.classList.add("close");
      var pair = document.createElement("td"), link = document.createElement("a");
      link.href = "#pair-" + row.getAttribute("data-x") + "x" + row.getAttribute("data-y");
      link.textContent = "(" + row.getAttribute("data-x") + ", " + row.getAttribute("data-y") + ")";
      pair.appendChild(link);
      tr.appendChild(pair);
      [column, column + 1, column + 2].forEach(function (c) {
        var td = row.cells[c].cloneNode(true);
        td.removeAttribute("data-v");
        tr.appendChild(td);
      });
      [(s[2] / wantX).toFixed(2), (s[3] / wantY).toFixed(2)].forEach(function (t) {
        var td = document.createElement("td");
        td.textContent = t;
        tr.appendChild(td);
      });
      var td = document.createElement("td"), a = document.createElement("a");
      td.className = "pictures";
      a.href = "#pair-" + row.getAttribute("data-x") + "x" + row.getAttribute("data-y");
      a.textContent = "pictures";
      td.appendChild(a);
      tr.appendChild(td);
      tbody.appendChild(tr);
    });
    out.hidden = false;
  }
  document.getElementById("finder-form").addEventListener("submit", function (event) {
    event.preventDefault();
    find(number(document.getElementById("want-x").value), number(document.getElementById("want-y").value),
         document.getElementById("want-incidence").value);
  });
  // A wanted width that the browser cannot read as a number (its value is then empty)
  // clears the results at once, rather than leaving an old answer under a new question.
  ["want-x", "want-y"].forEach(function (id) {
    document.getElementById(id).addEventListener("input", function (event) {
      if (isNaN(number(event.target.value))) clearFound("");
    });
  });

  // What the fragment asks for.
  var asked = {};
  location.hash.replace(/^#/, "").split("&").forEach(function (part) {
    var at = part.indexOf("=");
    if (part) asked[decodeURIComponent(at < 0 ? part : part.slice(0, at))] = at < 0 ? "" : decodeURIComponent(part.slice(at + 1));
  });
  table.querySelectorAll("thead input").forEach(function (input) {
    var text = asked["filter-" + input.getAttribute("data-key")];
    if (text !== undefined) input.value = text;
  });
  filter();
  if (keys.indexOf(asked.sort) >= 0) sortBy(asked.sort, asked.order === "desc" ? "descending" : "ascending");
  if (asked.find) {
    var want = asked.find.split(",");
    document.getElementById("want-x").value = want[0];
    document.getElementById("want-y").value = want[1];
    document.getElementById("want-incidence").value = want[2] === "30" ? "30" : "0";
    find(number(want[0]), number(want[1]), want[2] === "30" ? "30" : "0");
  }
  if ("measure" in asked) {
    // The layout as drawn, for checking: the page's width against the window's, and each
    // picture's size on the page.
    var pictures = Array.prototype.map.call(document.querySelectorAll("img"), function (img) {
      var box = img.getBoundingClientRect();
      return {src: img.getAttribute("src"), width: box.width, height: box.height};
    });
    // The header stays: scrolled to the middle of the table, it is still at the top.
    window.scrollTo(0, table.offsetTop + table.offsetHeight / 2);
    var headTop = table.tHead.getBoundingClientRect().top;
    var scrolled = window.scrollY;
    window.scrollTo(0, 0);
    document.getElementById("layout").textContent = JSON.stringify({
      window: window.innerWidth, page: document.documentElement.scrollWidth,
      table: table.getBoundingClientRect().width, found: document.getElementById("found").getBoundingClientRect().width,
      firstColumn: table.tBodies[0].rows[0].cells[0].getBoundingClientRect().left,
      scrolled: scrolled, headTop: headTop, pictures: pictures});
  }
})();
"""
