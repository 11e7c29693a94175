// The explorer page's drawing: the far field, the profiles along both arcs and the screen's
// irradiance on their canvases, from the views the model's module returned (explorer.js asks
// for them and packs this file ahead of itself). No optics is computed here.
"use strict";

const explorerDraw = (function () {
  let ramp = null;  // the preview's colour ramp, 256 CSS colours, from the module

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

  return { setRamp: (colours) => { ramp = colours; }, drawViews };
})();
