// The explorer page's script: it reads and checks the inputs, asks the model's WebAssembly
// module (the plugin's C++ model, ExplorerModel) for the figures and views, and has
// explorer-draw.js draw what it returns. No optics is computed here.
"use strict";

(function () {
  const started = performance.now();
  const $ = (id) => document.getElementById(id);
  let M = null, api = null, listed = [];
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
    explorerDraw.drawViews(figs);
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
    explorerDraw.setRamp(Array.from({ length: 256 }, (_, k) => rampOf(k / 255)));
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
