// The explorer page's script: it reads and checks the inputs, asks the model's WebAssembly
// module (the plugin's C++ model, ExplorerModel) for the figures and views, and draws what
// it returns. No optics is computed here.
"use strict";

(function () {
  const started = performance.now();
  const $ = (id) => document.getElementById(id);
  let M = null, api = null, ramp = null, listed = [];
  window.explorerTimings = { load: null, redraws: [] };

  // ---- inputs -------------------------------------------------------------------------
  const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
  // Each field: its check of a parsed number (a message, or "" when good).
  const checks = {
    "a-x": angleCheck, "a-y": angleCheck, "b-x": angleCheck, "b-y": angleCheck,
    incidence: (v) => (v < 0 || v > 89.9 ? "The incidence is from 0 to 89.9 deg" : ""),
    azimuth: (v) => (v < -360 || v > 360 ? "The azimuth is from -360 to 360 deg" : ""),
    index: (v) => (v < 1 ? "An index below 1: a substrate's index is above 1" : v === 1 ? "An index of 1 is air, not a substrate: above 1" : v > 4 ? "The index is at most 4" : ""),
    distance: (v) => (v <= 0 ? "The screen's distance is above 0 mm" : v > 1e6 ? "At most 1 000 000 mm" : ""),
    diameter: (v) => (v < 0 ? "The beam's diameter is 0 mm or more" : v > 1e4 ? "At most 10 000 mm" : ""),
    "want-x": wantCheck, "want-y": wantCheck,
  };
  function angleCheck(v) { return v < 0 ? "A diffuser angle is 0 deg or more" : v > 1000 ? "At most 1000 deg" : ""; }
  function wantCheck(v) { return v <= 0 || v > 180 ? "A wanted width is above 0 and at most 180 deg" : ""; }

  // The field's number, or null with its message shown beside it.
  function read(id) {
    const input = $(id), text = input.value.trim();
    let message = "";
    let value = null;
    if (text === "") message = "Empty: type a number";
    else if (!NUMBER.test(text)) message = "\u201c" + text + "\u201d is not a number (digits, a point, no unit)";
    else {
      value = Number(text);
      message = checks[id](value);
      if (message) value = null;
    }
    $(id + "-msg").textContent = message;
    input.setAttribute("aria-invalid", message ? "true" : "false");
    return value;
  }

  function readAll(ids) {
    const values = {};
    let good = true;
    for (const id of ids) {
      values[id] = read(id);
      if (values[id] === null) good = false;
    }
    return good ? values : null;
  }

  // ---- the model ----------------------------------------------------------------------
  // The last figures computed in each slot, by what they were computed for.
  const computed = [null, null];
  function explore(slot, x, y, beam) {
    const key = [x, y, beam.incidence, beam.azimuth, beam.index].join("|");
    // A change of screen alone moves the screen; anything else computes the pair again.
    const json = computed[slot] === key ? api.moveScreen(slot, beam.distance, beam.diameter) :
      api.explore(slot, x, y, beam.incidence, beam.azimuth, beam.index, beam.distance, beam.diameter);
    computed[slot] = key;
    const f = JSON.parse(json);
    if (f.leaves) {
      const g = f.view.grid, s = f.screen.grid;
      f.map = new Float64Array(M.HEAPF64.buffer, api.map(slot), g.rows * g.columns).slice();
      f.irradiance = new Float64Array(M.HEAPF64.buffer, api.irradiance(slot), s.rows * s.columns).slice();
      const points = (axis, which) => new Float64Array(M.HEAPF64.buffer, api.profile(slot, axis, which), f.profilePoints[axis]).slice();
      f.profileX = { along: points(0, 0), intensity: points(0, 1) };
      f.profileY = { along: points(1, 0), intensity: points(1, 1) };
    }
    return f;
  }

  // ---- text ---------------------------------------------------------------------------
  function figuresText(f) {
    let t = "model shares:    " + f.shares.text[0] + " transmitted by the diffuser, " + f.shares.text[1] +
      " lost to TIR at the back face, " + f.shares.text[2] + " out of the plate\n";
    if (f.leaves) {
      t += "model centre:    theta x " + f.centre.text[0] + " deg, theta y " + f.centre.text[1] + " deg\n" +
        "model FWHM x:    " + f.x.text + "\n" +
        "model FWHM y:    " + f.y.text + "\n" +
        "model peak:      " + f.peakText + " W/sr per W\n" +
        "inside the half-maximum contour: " + f.insideText + " of the power leaving the plate\n";
    } else {
      t += "no light leaves the plate at this incidence and index\n";
    }
    return t;
  }

  function showFigures(slot, label, f) {
    const col = $(slot ? "column-b" : "column-a");
    col.classList.remove("stale");
    col.querySelector(".pair-title").textContent = "Pair " + label;
    const un = col.querySelector(".unlisted");
    un.hidden = f.listed;
    un.textContent = f.listed ? "" : f.unlisted + ". The figures below are the fallback's, which is what the DLL does with this pair.";
    col.querySelector(".figures").textContent = figuresText(f);
    col.querySelector(".host").textContent = f.parameter1 + "\n" + f.parameter2;
    col.querySelector(".command").textContent = f.command;
  }

  function clearAll(reason) {
    for (const id of ["column-a", "column-b"]) {
      const col = $(id);
      col.classList.add("stale");
      col.querySelector(".figures").textContent = reason;
      col.querySelector(".host").textContent = "";
      col.querySelector(".command").textContent = "";
      col.querySelector(".unlisted").hidden = true;
    }
    for (const c of document.querySelectorAll("canvas")) {
      c.getContext("2d").clearRect(0, 0, c.width, c.height);
      c.closest("figure").classList.add("stale");
    }
    for (const cap of document.querySelectorAll("figcaption")) cap.textContent = "";
  }

  // ---- drawing ------------------------------------------------------------------------
  function colour(level) { return ramp[Math.max(0, Math.min(255, Math.round(level * 255)))]; }

  function niceStep(span, ticks) {
    const raw = span / ticks, p = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 5, 10]) if (m * p >= raw) return m * p;
    return 10 * p;
  }

  // A map's cells as an image: each cell coloured against `top`, grey off the chart, and
  // the cells at or above `half` beside one below in white.
  function mapImage(values, columns, rows, top, half) {
    const img = new ImageData(columns, rows);
    for (let r = 0; r < rows; ++r)
      for (let c = 0; c < columns; ++c) {
        const k = r * columns + c, v = values[k];
        let rgb;
        if (!Number.isFinite(v)) rgb = 0x969696;
        else {
          rgb = colour(v / top);
          if (half > 0 && v >= half) {
            const below = (rr, cc) => rr >= 0 && cc >= 0 && rr < rows && cc < columns && Number.isFinite(values[rr * columns + cc]) && values[rr * columns + cc] < half;
            if (below(r - 1, c) || below(r + 1, c) || below(r, c - 1) || below(r, c + 1)) rgb = 0xffffff;
          }
        }
        img.data[4 * k] = rgb >> 16; img.data[4 * k + 1] = (rgb >> 8) & 255; img.data[4 * k + 2] = rgb & 255; img.data[4 * k + 3] = 255;
      }
    const off = document.createElement("canvas");
    off.width = columns; off.height = rows;
    off.getContext("2d").putImageData(img, 0, 0);
    return off;
  }

  // A rectangle of the plane [x0, x1] × [y0, y1] drawn at `scale` pixels per unit, centred
  // in the canvas, with axes through the origin and ticks; returns the mapping.
  function frame(ctx, canvas, g, scale, unit, labels) {
    const margin = 48, W = canvas.width, H = canvas.height;
    const cx = 0.5 * (g.x0 + g.x1), cy = 0.5 * (g.y0 + g.y1);
    const px = (x) => margin + (W - margin) / 2 + (x - cx) * scale;
    const py = (y) => (H - margin) / 2 - (y - cy) * scale;
    return { px, py, margin, W, H, draw() {
      ctx.fillStyle = "#333"; ctx.strokeStyle = "#333"; ctx.font = "11px sans-serif";
      const step = niceStep(Math.max((W - margin) / scale, (H - margin) / scale), 5);
      ctx.textAlign = "center";
      for (let x = Math.ceil((cx - (W - margin) / 2 / scale) / step) * step; px(x) <= W; x += step) {
        if (px(x) < margin) continue;
        ctx.fillText(+x.toFixed(6) + "", px(x), H - margin + 14);
        ctx.fillRect(px(x), H - margin, 1, 4);
      }
      ctx.textAlign = "right";
      for (let y = Math.ceil((cy - (H - margin) / 2 / scale) / step) * step; py(y) >= 0; y += step) {
        if (py(y) > H - margin) continue;
        ctx.fillText(+y.toFixed(6) + "", margin - 6, py(y) + 4);
        ctx.fillRect(margin - 4, py(y), 4, 1);
      }
      ctx.textAlign = "center";
      ctx.fillText(labels[0] + " (" + unit + ")", margin + (W - margin) / 2, H - 4);
      ctx.save(); ctx.translate(10, (H - margin) / 2); ctx.rotate(-Math.PI / 2); ctx.fillText(labels[1] + " (" + unit + ")", 0, 0); ctx.restore();
      ctx.strokeRect(margin, 0, W - margin - 1, H - margin);
    } };
  }

  function drawFarField(canvas, f, scale, top) {
    const ctx = canvas.getContext("2d"), g = f.view.grid;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const fr = frame(ctx, canvas, g, scale, "deg", ["along x", "along y"]);
    ctx.save();
    ctx.beginPath(); ctx.rect(fr.margin, 0, fr.W - fr.margin, fr.H - fr.margin); ctx.clip();
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(mapImage(f.map, g.columns, g.rows, top, 0.5 * f.peak), fr.px(g.x0), fr.py(g.y1), (g.x1 - g.x0) * scale, (g.y1 - g.y0) * scale);
    // The arcs through the centre, and the widths' crossings on them.
    ctx.strokeStyle = "rgba(255,255,255,0.6)"; ctx.setLineDash([4, 4]);
    ctx.beginPath(); ctx.moveTo(fr.px(g.x0), fr.py(0)); ctx.lineTo(fr.px(g.x1), fr.py(0));
    ctx.moveTo(fr.px(0), fr.py(g.y0)); ctx.lineTo(fr.px(0), fr.py(g.y1)); ctx.stroke(); ctx.setLineDash([]);
    ctx.fillStyle = "#ff2fd0";
    if (f.x.found) for (const u of [f.x.left, f.x.right]) ctx.fillRect(fr.px(u) - 1, fr.py(0) - 6, 3, 12);
    if (f.y.found) for (const v of [f.y.left, f.y.right]) ctx.fillRect(fr.px(0) - 6, fr.py(v) - 1, 12, 3);
    ctx.restore();
    fr.draw();
  }

  function drawProfiles(canvas, f, reach, top) {
    const ctx = canvas.getContext("2d"), W = canvas.width, H = canvas.height, margin = 40;
    ctx.clearRect(0, 0, W, H);
    const px = (a) => margin + (a + reach) / (2 * reach) * (W - margin - 8);
    const py = (i) => H - margin - i / (1.05 * top) * (H - margin - 8);
    const arcs = [["along x", f.profileX, f.x, "#1b64d6"], ["along y", f.profileY, f.y, "#d55e00"]];
    for (const [name, p, w, c] of arcs) {
      ctx.strokeStyle = c; ctx.lineWidth = 1.5; ctx.beginPath();
      p.along.forEach((a, k) => (k ? ctx.lineTo(px(a), py(p.intensity[k])) : ctx.moveTo(px(a), py(p.intensity[k]))));
      ctx.stroke();
      ctx.setLineDash([5, 4]); ctx.lineWidth = 1; ctx.beginPath();
      ctx.moveTo(px(-reach), py(0.5 * w.peak)); ctx.lineTo(px(reach), py(0.5 * w.peak)); ctx.stroke(); ctx.setLineDash([]);
      ctx.fillStyle = c;
      if (w.found) for (const a of [w.left, w.right]) { ctx.beginPath(); ctx.arc(px(a), py(0.5 * w.peak), 3.5, 0, 2 * Math.PI); ctx.fill(); }
    }
    ctx.fillStyle = "#333"; ctx.strokeStyle = "#333"; ctx.font = "11px sans-serif"; ctx.textAlign = "center";
    const step = niceStep(2 * reach, 6);
    for (let a = Math.ceil(-reach / step) * step; a <= reach; a += step) { ctx.fillText(+a.toFixed(6) + "", px(a), H - margin + 14); ctx.fillRect(px(a), H - margin, 1, 4); }
    ctx.fillText("degrees along the arc from the centre", margin + (W - margin) / 2, H - 12);
    ctx.textAlign = "right";
    const istep = niceStep(top, 4);
    for (let i = 0; i <= 1.05 * top; i += istep) { ctx.fillText(+i.toPrecision(4) + "", margin - 4, py(i) + 4); }
    ctx.textAlign = "left";
    ctx.fillStyle = "#1b64d6"; ctx.fillText("along x", margin + 6, 14);
    ctx.fillStyle = "#d55e00"; ctx.fillText("along y", margin + 60, 14);
    ctx.fillStyle = "#333"; ctx.fillText("W/sr per W", margin + 114, 14);
    ctx.strokeRect(margin, 0, W - margin - 1, H - margin);
  }

  function drawScreen(canvas, f, mmScale, top, metres) {
    const ctx = canvas.getContext("2d"), mm = f.screen.grid;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    // Metres on the axes of a screen metres wide.
    const unit = metres ? 1000 : 1, scale = mmScale * unit;
    const g = { x0: mm.x0 / unit, x1: mm.x1 / unit, y0: mm.y0 / unit, y1: mm.y1 / unit, columns: mm.columns, rows: mm.rows };
    const fr = frame(ctx, canvas, g, scale, metres ? "m" : "mm", ["local X", "local Y"]);
    ctx.save();
    ctx.beginPath(); ctx.rect(fr.margin, 0, fr.W - fr.margin, fr.H - fr.margin); ctx.clip();
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(mapImage(f.irradiance, g.columns, g.rows, top, 0), fr.px(g.x0), fr.py(g.y1), (g.x1 - g.x0) * scale, (g.y1 - g.y0) * scale);
    // The beam's footprint on the plate, about the origin.
    const [long, short, azimuth] = f.screen.footprint.map((v, k) => (k < 2 ? v / unit : v));
    ctx.strokeStyle = "#00e0ff"; ctx.lineWidth = 1.5; ctx.beginPath();
    ctx.ellipse(fr.px(0), fr.py(0), Math.max(1, long * scale), Math.max(1, short * scale), -azimuth * Math.PI / 180, 0, 2 * Math.PI);
    ctx.stroke();
    // The object's local axes from the origin (kept inside the view).
    const ox = Math.min(Math.max(fr.px(0), fr.margin + 10), fr.W - 60), oy = Math.min(Math.max(fr.py(0), 60), fr.H - fr.margin - 10);
    // White over a dark edge, legible on the map and on the page beside it.
    ctx.font = "bold 12px sans-serif"; ctx.lineJoin = "round";
    const arrow = (dx, dy, text) => {
      const tx = ox + dx + (dx ? 6 : -4), ty = oy + dy + (dy ? -6 : 4);
      for (const [colour, width] of [["#000", 4], ["#fff", 2]]) {
        ctx.strokeStyle = colour; ctx.lineWidth = width;
        ctx.beginPath(); ctx.moveTo(ox, oy); ctx.lineTo(ox + dx, oy + dy); ctx.stroke();
      }
      ctx.fillStyle = "#fff"; ctx.strokeStyle = "#000"; ctx.lineWidth = 3;
      ctx.beginPath(); ctx.arc(ox + dx, oy + dy, 3, 0, 2 * Math.PI); ctx.stroke(); ctx.fill();
      ctx.strokeText(text, tx, ty); ctx.fillText(text, tx, ty);
    };
    arrow(46, 0, "X"); arrow(0, -46, "Y");
    ctx.restore();
    fr.draw();
  }

  function drawViews(figs) {
    const shown = figs.filter((f) => f && f.leaves);
    const farCanvas = document.querySelectorAll("canvas.farfield"), profCanvas = document.querySelectorAll("canvas.profiles");
    const screenCanvas = document.querySelectorAll("canvas.screen");
    if (!shown.length) return;
    const side = farCanvas[0].width - 48;
    const scale = Math.min(...shown.map((f) => side / Math.max(f.view.grid.x1 - f.view.grid.x0, f.view.grid.y1 - f.view.grid.y0)));
    const screenScale = Math.min(...shown.map((f) => side / Math.max(f.screen.grid.x1 - f.screen.grid.x0, f.screen.grid.y1 - f.screen.grid.y0)));
    const top = Math.max(...shown.map((f) => f.peak));
    const reach = Math.max(...shown.map((f) => Math.max(-f.profileX.along[0], f.profileX.along[f.profileX.along.length - 1], -f.profileY.along[0], f.profileY.along[f.profileY.along.length - 1])));
    figs.forEach((f, slot) => {
      for (const c of [farCanvas[slot], profCanvas[slot], screenCanvas[slot]]) c.closest("figure").classList.remove("stale");
      if (!f || !f.leaves) {
        for (const c of [farCanvas[slot], profCanvas[slot], screenCanvas[slot]]) c.getContext("2d").clearRect(0, 0, c.width, c.height);
        return;
      }
      drawFarField(farCanvas[slot], f, scale, top);
      farCanvas[slot].closest("figure").querySelector("figcaption").textContent =
        "Colour scale 0 to " + top.toPrecision(4) + " W/sr per W (both pairs); this pair's peak " + f.peakText + " W/sr per W.";
      drawProfiles(profCanvas[slot], f, reach, top);
      // The screen in the pair's own colour scale: where its light lands, whatever the other's.
      let irradianceTop = 0;
      for (const v of f.irradiance) if (v > irradianceTop) irradianceTop = v;
      drawScreen(screenCanvas[slot], f, screenScale, irradianceTop, side / screenScale > 5000);
      screenCanvas[slot].closest("figure").querySelector("figcaption").textContent =
        "Colour scale 0 to " + irradianceTop.toPrecision(3) + " W/mm\u00b2 per W of beam (this pair's own); footprint " +
        (2 * f.screen.footprint[0]).toPrecision(3) + " \u00d7 " + (2 * f.screen.footprint[1]).toPrecision(3) + " mm (cyan).";
    });
  }

  // ---- the page -----------------------------------------------------------------------
  const beamIds = ["incidence", "azimuth", "index", "distance", "diameter"];

  function update() {
    if (!api) return;
    const t0 = performance.now();
    const second = $("b-on").checked;
    for (const el of document.querySelectorAll("[data-slot='1']")) el.hidden = !second;
    const ids = ["a-x", "a-y"].concat(second ? ["b-x", "b-y"] : [], beamIds);
    if (!second) for (const id of ["b-x", "b-y"]) { $(id + "-msg").textContent = ""; $(id).setAttribute("aria-invalid", "false"); }
    const v = readAll(ids);
    syncSelect("a"); syncSelect("b");
    const state = $("input-state");
    if (!v) {
      state.textContent = "Fix the field marked in red: no figures are shown until every input is good.";
      state.classList.add("bad");
      clearAll("(no figures: an input is not good)");
      window.explorerTimings.redraws.push({ ms: performance.now() - t0, good: false });
      return;
    }
    state.classList.remove("bad");
    const beam = { incidence: v.incidence, azimuth: v.azimuth, index: v.index, distance: v.distance, diameter: v.diameter };
    const figs = [explore(0, v["a-x"], v["a-y"], beam), second ? explore(1, v["b-x"], v["b-y"], beam) : null];
    const model = performance.now() - t0;
    showFigures(0, "A (" + $("a-x").value.trim() + ", " + $("a-y").value.trim() + ")", figs[0]);
    if (second) showFigures(1, "B (" + $("b-x").value.trim() + ", " + $("b-y").value.trim() + ")", figs[1]);
    drawViews(figs);
    const ms = performance.now() - t0;
    state.textContent = "Computed in " + ms.toFixed(0) + " ms.";
    window.explorerTimings.redraws.push({ ms, model, good: true });
    window.explorerFigures = figs;
    invalidateFinder();
  }

  let pending = false;
  function scheduleUpdate() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => { pending = false; update(); });
  }

  function syncSelect(p) {
    const sel = $(p + "-listed"), x = $(p + "-x").value.trim(), y = $(p + "-y").value.trim();
    const k = listed.findIndex(([lx, ly]) => NUMBER.test(x) && NUMBER.test(y) && Number(x) === lx && Number(y) === ly);
    sel.value = k >= 0 ? String(k) : "typed";
  }

  function fillSelect(p) {
    const sel = $(p + "-listed");
    const typed = document.createElement("option");
    typed.value = "typed"; typed.textContent = "typed below (not listed)";
    sel.appendChild(typed);
    listed.forEach(([x, y], k) => {
      const o = document.createElement("option");
      o.value = String(k); o.textContent = "(" + x + ", " + y + ")";
      sel.appendChild(o);
    });
    sel.addEventListener("change", () => {
      if (sel.value === "typed") return;
      const [x, y] = listed[Number(sel.value)];
      $(p + "-x").value = String(x); $(p + "-y").value = String(y);
      scheduleUpdate();
    });
  }

  // ---- finder -------------------------------------------------------------------------
  let finderRun = 0;
  function invalidateFinder() {
    if ($("finder-table").hidden && !$("finder-state").textContent) return;
    if ($("finder-state").dataset.beam !== beamKey()) {
      finderRun++;
      $("finder-table").hidden = true;
      $("finder-state").textContent = "The geometry changed: find again for these inputs.";
      $("finder-state").dataset.beam = "";
    }
  }
  function beamKey() { return ["incidence", "azimuth", "index"].map((id) => $(id).value.trim()).join("|"); }

  async function find() {
    const v = readAll(["incidence", "azimuth", "index", "want-x", "want-y"]);
    const state = $("finder-state"), table = $("finder-table");
    table.hidden = true;
    if (!v) { state.textContent = "Fix the field marked in red first."; state.dataset.beam = ""; return; }
    const run = ++finderRun, t0 = performance.now();
    for (let k = 0; k < listed.length; ++k) {
      state.textContent = "Measuring the listed pairs at this geometry: " + k + " of " + listed.length + "…";
      await new Promise((r) => setTimeout(r, 0));
      if (run !== finderRun) return;
      api.measurePair(v.incidence, v.azimuth, v.index, k);
    }
    const r = JSON.parse(api.nearest(v.incidence, v.azimuth, v.index, v["want-x"], v["want-y"]));
    const body = table.querySelector("tbody");
    body.textContent = "";
    for (const p of r.pairs) {
      const tr = document.createElement("tr");
      for (const cell of [p.label, p.fwhmX, p.fwhmY, p.ratioX, p.ratioY, p.out, p.within ? "within 10 %" : ""]) {
        const td = document.createElement("td"); td.textContent = cell; tr.appendChild(td);
      }
      const td = document.createElement("td"), b = document.createElement("button");
      b.type = "button"; b.textContent = "Show as A";
      b.addEventListener("click", () => { $("a-x").value = String(p.x); $("a-y").value = String(p.y); scheduleUpdate(); });
      td.appendChild(b); tr.appendChild(td);
      body.appendChild(tr);
    }
    table.hidden = !r.pairs.length;
    const wanted = "FWHM " + $("want-x").value.trim() + " x " + $("want-y").value.trim() + " deg";
    let text = r.within ? "Listed pairs for " + wanted + ", nearest first:" :
      "No listed pair within 10 % of " + wanted + " at this geometry. The nearest listed pairs are:";
    if (r.horizon) text += " (" + r.horizon + (r.horizon === 1 ? " pair reaches" : " pairs reach") + " the horizon along an axis here and " + (r.horizon === 1 ? "has" : "have") + " no width: left out.)";
    state.textContent = text + " [" + (performance.now() - t0).toFixed(0) + " ms]";
    state.dataset.beam = beamKey();
    state.dataset.within = r.within ? "true" : "false";
  }

  // ---- start --------------------------------------------------------------------------
  createExplorer().then((module) => {
    M = module;
    api = {
      explore: M.cwrap("explorer_explore", "string", ["number", "number", "number", "number", "number", "number", "number", "number"]),
      moveScreen: M.cwrap("explorer_move_screen", "string", ["number", "number", "number"]),
      map: M.cwrap("explorer_map", "number", ["number"]),
      irradiance: M.cwrap("explorer_irradiance", "number", ["number"]),
      profile: M.cwrap("explorer_profile", "number", ["number", "number", "number"]),
      measurePair: M.cwrap("explorer_measure_pair", null, ["number", "number", "number", "number"]),
      nearest: M.cwrap("explorer_nearest", "string", ["number", "number", "number", "number", "number"]),
    };
    const rampOf = M.cwrap("explorer_ramp", "number", ["number"]);
    ramp = Array.from({ length: 256 }, (_, k) => rampOf(k / 255));
    listed = JSON.parse(M.cwrap("explorer_listed_pairs", "string", [])());
    fillSelect("a"); fillSelect("b");
    for (const id of ["a-x", "a-y", "b-x", "b-y"].concat(beamIds)) $(id).addEventListener("input", scheduleUpdate);
    $("b-on").addEventListener("change", scheduleUpdate);
    for (const id of ["want-x", "want-y"]) $(id).addEventListener("input", () => read(id));
    $("find").addEventListener("click", find);
    update();
    window.explorerTimings.load = performance.now();
    window.explorerTimings.moduleReady = performance.now() - started;
    $("loading").textContent = "Model loaded; the first figures took " + window.explorerTimings.redraws[0].ms.toFixed(0) + " ms.";
    window.explorerReady = true;
  }, (error) => {
    $("loading").textContent = "The model could not be loaded in this browser: " + error;
  });
})();
