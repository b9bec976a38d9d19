// qorvr-web: the page's script. Reads the batches from the server's
// WebSocket and draws the device list and the live views of ticked kinds.
"use strict";

const WINDOW_SECONDS = 10;
const MAX_AUTO_TICKED = 6;
const COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"];
const hasCharts = typeof uPlot !== "undefined";

const state = {
  devices: [],          // as the last batch had them
  ticked: new Set(),    // kind references shown in views
  untouched: true,      // no tick changed by the user yet: the first kinds are ticked
  views: new Map(),     // reference -> view
  now: 0,
  batches: 0,
  socket: null,
  dirty: false,         // a batch came since the last frame drew
  cards: new Map(),     // device name -> its card's nodes, kept across batches
};

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text; // names come from peers: never as HTML
  return node;
}

function kindLabel(kind) {
  return kind.kind + "#" + kind.number;
}

function formatNumber(value) {
  if (value === null) return "NaN";
  if (Number.isInteger(value)) return String(value);
  return Number(value).toPrecision(4);
}

function valuesText(kind) {
  const parts = [];
  if (kind.ints.length) parts.push("i " + kind.ints.join(" "));
  if (kind.bools.length) parts.push("b " + kind.bools.join(""));
  if (kind.doubles.length) parts.push("d " + kind.doubles.map(formatNumber).join(" "));
  return parts.join("  ");
}

function ageText(kind) {
  if (kind.last === null) return "never";
  const age = Math.max(0, state.now - kind.last);
  return age < 1 ? Math.round(age * 1000) + " ms" : age.toFixed(1) + " s";
}

// A pose: 7 doubles, the last 4 a unit quaternion (as the simulated tracker sends).
function looksLikePose(kind) {
  if (kind.doubles.length !== 7 || kind.doubles.some((v) => v === null)) return false;
  const [, , , w, x, y, z] = kind.doubles;
  return Math.abs(Math.hypot(w, x, y, z) - 1) < 0.01;
}

function hasValues(kind) {
  return kind.ints.length + kind.bools.length + kind.doubles.length > 0;
}

// ---- device list ----
// Built once per device and kind and then updated in place: rebuilt at every
// batch, a tick box would be replaced under the pointer and lose the click.

function renderDevices() {
  const section = document.getElementById("devices");
  if (!state.devices.length) {
    if (!section.querySelector(".empty")) section.replaceChildren(element("p", "empty", "No device yet."));
    return;
  }
  section.querySelector(".empty")?.remove();
  for (const device of state.devices) {
    let card = state.cards.get(device.name);
    if (!card) {
      card = deviceCard(device);
      state.cards.set(device.name, card);
      section.append(card.node);
    }
    updateCard(card, device);
  }
}

function deviceCard(device) {
  const node = element("div", "device");
  node.dataset.device = device.name;
  const title = element("h2");
  const stateLabel = element("span", "state");
  const note = element("span", "note");
  title.append(element("span", "name", device.name), stateLabel, note);
  const table = element("table");
  const head = element("tr");
  for (const label of ["", "kind", "count", "per s", "last", "values"]) head.append(element("th", "", label));
  table.append(head);
  node.append(title, table);
  return { node, stateLabel, note, table, rows: new Map() };
}

function updateCard(card, device) {
  card.node.classList.toggle("lost", device.lost);
  setText(card.stateLabel, device.lost ? "lost" : "live");
  setText(card.note, "device " + device.id);
  for (const kind of device.kinds) {
    let row = card.rows.get(kind.ref);
    if (!row) {
      row = kindRow(kind);
      card.rows.set(kind.ref, row);
      card.table.append(row.node);
    }
    updateRow(row, kind);
  }
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function kindRow(kind) {
  const node = element("tr");
  node.dataset.ref = kind.ref;
  const tick = element("input");
  tick.type = "checkbox";
  tick.addEventListener("change", () => {
    state.untouched = false;
    if (tick.checked) state.ticked.add(kind.ref);
    else state.ticked.delete(kind.ref);
    state.dirty = true;
  });
  const cell = element("td");
  cell.append(tick);
  const row = { node, tick, label: element("td", "kind"), count: element("td", "num count"),
                rate: element("td", "num rate"), age: element("td", "num age"), values: element("td", "values") };
  node.append(cell, row.label, row.count, row.rate, row.age, row.values);
  return row;
}

function updateRow(row, kind) {
  row.tick.checked = state.ticked.has(kind.ref);
  row.tick.disabled = !hasValues(kind) && kind.count > 0;
  setText(row.label, kindLabel(kind));
  setText(row.count, String(kind.count));
  setText(row.rate, kind.rate.toFixed(1));
  setText(row.age, ageText(kind));
  setText(row.values, valuesText(kind));
  const title = kind.dropped > 0 ? kind.dropped + " events dropped by the host's backlog bound" : "";
  if (row.node.title !== title) row.node.title = title;
}

// ---- views ----

function allKinds() {
  const kinds = [];
  for (const device of state.devices) for (const kind of device.kinds) kinds.push({ device, kind });
  return kinds;
}

function autoTick() {
  if (!state.untouched) return;
  for (const { kind } of allKinds()) {
    if (state.ticked.size >= MAX_AUTO_TICKED) return;
    if (hasValues(kind)) state.ticked.add(kind.ref);
  }
}

function viewKind(kind) {
  if (looksLikePose(kind)) return "pose";
  if (kind.bools.length && !kind.ints.length && !kind.doubles.length) return "lamps";
  return "plot";
}

// The views of the ticked kinds made, and those of kinds no longer ticked
// removed (at each batch, and at a frame after a tick changed).
function syncViews() {
  const seen = new Set();
  for (const { device, kind } of allKinds()) {
    if (!state.ticked.has(kind.ref) || !hasValues(kind)) continue;
    seen.add(kind.ref);
    let view = state.views.get(kind.ref);
    if (!view || view.type !== viewKind(kind)) {
      if (view) view.node.remove();
      view = makeView(viewKind(kind), device, kind);
      state.views.set(kind.ref, view);
      document.getElementById("views").append(view.node);
    }
    view.lost = device.lost;
  }
  for (const [ref, view] of state.views) {
    if (seen.has(ref)) continue;
    view.node.remove();
    state.views.delete(ref);
  }
}

// Each view takes its kind's samples of the batch as it comes.
function addSamples() {
  for (const { kind } of allKinds()) {
    const view = state.views.get(kind.ref);
    if (view) view.add(kind);
  }
}

function drawViews() {
  for (const view of state.views.values()) {
    view.node.classList.toggle("lost", view.lost);
    view.draw();
  }
}

function viewFrame(device, kind) {
  const node = element("div", "view");
  node.dataset.ref = kind.ref;
  node.append(element("h3", "", device.name + " / " + kindLabel(kind)));
  return node;
}

// The numbers a plot shows of one sample: integers, then booleans, then doubles.
function sampleNumbers(sample) {
  return [...sample[1], ...sample[2], ...sample[3]];
}

function makePlotView(device, kind) {
  const node = viewFrame(device, kind);
  const width = 420;
  const count = kind.ints.length + kind.bools.length + kind.doubles.length;
  const times = [];
  const series = Array.from({ length: count }, () => []);
  const view = { type: "plot", node, times, series, last: [], chart: null };
  if (hasCharts) {
    const labels = [
      ...kind.ints.map((_, i) => "int " + i), ...kind.bools.map((_, i) => "bool " + i),
      ...kind.doubles.map((_, i) => "double " + i),
    ];
    view.chart = new uPlot({
      width, height: 200,
      scales: { x: { time: false, range: () => [-WINDOW_SECONDS, 0] } },
      axes: [{ label: "seconds" }, {}],
      legend: { live: false },
      cursor: { show: false },
      series: [{ label: "t" }, ...labels.map((label, i) => ({ label, stroke: COLOURS[i % COLOURS.length], width: 1.5,
                                                                points: { show: false } }))],
    }, [[], ...series], node);
  } else {
    view.numbers = element("div", "values");
    node.append(view.numbers);
  }
  // Samples are kept as they come, the window trimmed then too (memory stays
  // bounded while no frame is drawn, as in a hidden tab); drawing waits for
  // the next frame, once however many batches came.
  let latest = kind;
  view.add = (current) => {
    latest = current;
    for (const sample of current.samples) {
      if (times.length && sample[0] < times[times.length - 1]) continue;
      times.push(sample[0]);
      sampleNumbers(sample).forEach((value, i) => { if (i < series.length) series[i].push(value); });
      view.last = sampleNumbers(sample);
    }
    let old = 0;
    while (old < times.length && times[old] < state.now - WINDOW_SECONDS) old++;
    if (old) { times.splice(0, old); series.forEach((s) => s.splice(0, old)); }
  };
  view.draw = () => {
    if (view.chart) view.chart.setData([times.map((t) => t - state.now), ...series]);
    else setText(view.numbers, valuesText(latest));
  };
  return view;
}

function makeLampView(device, kind) {
  const node = viewFrame(device, kind);
  const lamps = element("div", "lamps");
  node.append(lamps);
  const view = { type: "lamps", node, last: [] };
  view.add = (current) => { view.last = current.bools.slice(); };
  view.draw = () => {
    while (lamps.children.length < view.last.length) lamps.append(element("span", "lamp"));
    view.last.forEach((on, i) => lamps.children[i].classList.toggle("on", on === 1));
  };
  return view;
}

// A top view of the position (x across, z down the page) with the heading
// (the quaternion's turn about the vertical y axis), and a fading trail.
function makePoseView(device, kind) {
  const node = viewFrame(device, kind);
  const canvas = element("canvas");
  canvas.width = 220;
  canvas.height = 220;
  node.append(canvas);
  const trail = [];
  const view = { type: "pose", node, last: [] };
  view.add = (current) => {
    for (const sample of current.samples) trail.push(sample[3]);
    if (trail.length > 300) trail.splice(0, trail.length - 300);
    if (current.doubles.length === 7) view.last = current.doubles.slice();
  };
  view.draw = () => drawPose(canvas, trail, view.last);
  return view;
}

function drawPose(canvas, trail, pose) {
  const g = canvas.getContext("2d");
  const size = canvas.width;
  g.clearRect(0, 0, size, size);
  let reach = 1;
  for (const p of trail) reach = Math.max(reach, Math.abs(p[0]), Math.abs(p[2]));
  const scale = (size / 2 - 16) / reach;
  const at = (p) => [size / 2 + p[0] * scale, size / 2 + p[2] * scale];
  g.strokeStyle = "#dde";
  g.beginPath(); g.moveTo(size / 2, 0); g.lineTo(size / 2, size); g.moveTo(0, size / 2); g.lineTo(size, size / 2); g.stroke();
  g.strokeStyle = "#9ab";
  g.beginPath();
  trail.forEach((p, i) => { const [x, y] = at(p); if (i) g.lineTo(x, y); else g.moveTo(x, y); });
  g.stroke();
  if (pose.length !== 7) return;
  const [px, , pz, w, qx, qy, qz] = pose;
  const yaw = Math.atan2(2 * (w * qy + qx * qz), 1 - 2 * (qy * qy + qx * qx));
  const [x, y] = at([px, 0, pz]);
  g.fillStyle = "#d62728";
  g.beginPath(); g.arc(x, y, 6, 0, 2 * Math.PI); g.fill();
  g.strokeStyle = "#d62728"; g.lineWidth = 2;
  g.beginPath(); g.moveTo(x, y); g.lineTo(x - Math.sin(yaw) * 24, y - Math.cos(yaw) * 24); g.stroke();
  g.lineWidth = 1;
}

function makeView(type, device, kind) {
  if (type === "pose") return makePoseView(device, kind);
  if (type === "lamps") return makeLampView(device, kind);
  return makePlotView(device, kind);
}

// ---- the link to qorvr-web ----

function onBatch(batch) {
  state.now = batch.now;
  state.devices = batch.devices;
  state.batches++;
  autoTick();
  syncViews();
  addSamples();
  measure.onBatch(batch);
  state.dirty = true;
}

// Drawing follows the display: at most once a frame, and only when a batch
// came (a page that gets batches faster than it draws merges them).
function onFrame(time) {
  requestAnimationFrame(onFrame);
  measure.onFrame(time);
  if (!state.dirty) return;
  state.dirty = false;
  const start = performance.now();
  syncViews();
  renderDevices();
  const listed = performance.now();
  drawViews();
  const drawn = performance.now();
  measure.onDrawn(drawn - start, drawn - listed);
}

// ---- measurement, for the benchmark and a look from the console ----
// Off until started. Delays need the offset of the wall clock from the
// events' (monotonic) clock, which only a program on the host's machine can
// tell: seconds to add to an event's time to get Date.now()'s.

function summary(values) {
  if (!values.length) return null;
  const sorted = Float64Array.from(values).sort();
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { count: sorted.length, p50: at(0.5), p95: at(0.95), p99: at(0.99), max: sorted[sorted.length - 1] };
}

const MAX_MEASURED = 500000; // values kept per series: bounded however long it runs

const measure = {
  running: false,
  start(clockOffset) {
    Object.assign(this, { running: true, offset: clockOffset ?? null, started: performance.now(), kinds: new Map(),
                          frames: 0, lastFrame: null, frameGaps: [], drawMs: [], viewsMs: [], receiveDelays: [],
                          drawnDelays: [], newest: null, batches: 0, lastBatch: null, batchGaps: [],
                          takeMs: [], batchChars: [] });
  },
  push(list, value) { if (list.length < MAX_MEASURED) list.push(value); },
  wallSeconds() { return (performance.timeOrigin + performance.now()) / 1000; },
  onBatch(batch) {
    if (!this.running) return;
    const arrived = performance.now();
    if (this.lastBatch !== null) this.push(this.batchGaps, arrived - this.lastBatch);
    this.lastBatch = arrived;
    this.batches++;
    const wall = this.wallSeconds();
    for (const device of batch.devices) for (const kind of device.kinds) this.takeKind(device, kind, wall);
  },
  // Per kind: samples received against those the host counted meanwhile
  // (lost: those it counted and the page never got), the most in one batch,
  // and the steps of its first integer that are not +1 (a counter's gaps).
  takeKind(device, kind, wall) {
    let m = this.kinds.get(kind.ref);
    if (!m) {
      m = { ref: kind.ref, device: device.name, kind: kindLabel(kind), received: 0, counted: 0,
            countBefore: kind.count - kind.samples.length, mostPerBatch: 0, missing: 0, restarts: 0, first: null,
            last: null };
      this.kinds.set(kind.ref, m);
    }
    m.counted = kind.count - m.countBefore;
    m.received += kind.samples.length;
    m.mostPerBatch = Math.max(m.mostPerBatch, kind.samples.length);
    for (const sample of kind.samples) {
      const value = sample[1].length ? sample[1][0] : null;
      if (value !== null) {
        if (m.first === null) m.first = value;
        else if (value > m.last + 1) m.missing += value - m.last - 1;
        else if (value <= m.last) m.restarts++;
        m.last = value;
      }
      if (this.offset !== null) this.push(this.receiveDelays, (wall - sample[0] - this.offset) * 1000);
      this.newest = this.newest === null ? sample[0] : Math.max(this.newest, sample[0]);
    }
  },
  // The time to parse a batch and take its samples, and its size in characters.
  onBatchTaken(ms, bytes) {
    if (!this.running) return;
    this.push(this.takeMs, ms);
    this.push(this.batchChars, bytes);
  },
  onFrame(time) {
    if (!this.running) return;
    this.frames++;
    if (this.lastFrame !== null) this.push(this.frameGaps, time - this.lastFrame);
    this.lastFrame = time;
  },
  // The time of a whole draw, and of its views (plots, lamps, poses) alone.
  onDrawn(ms, viewsMs) {
    if (!this.running) return;
    this.push(this.drawMs, ms);
    this.push(this.viewsMs, viewsMs);
    if (this.offset !== null && this.newest !== null)
      this.push(this.drawnDelays, (this.wallSeconds() - this.newest - this.offset) * 1000);
    this.newest = null;
  },
  report() {
    if (!this.running) return null;
    return {
      seconds: (performance.now() - this.started) / 1000,
      batches: this.batches, batchGapMs: summary(this.batchGaps), takeMs: summary(this.takeMs),
      batchChars: summary(this.batchChars),
      frames: this.frames, frameGapMs: summary(this.frameGaps), draws: this.drawMs.length, drawMs: summary(this.drawMs),
      viewsMs: summary(this.viewsMs),
      receiveDelayMs: summary(this.receiveDelays), drawnDelayMs: summary(this.drawnDelays),
      views: state.views.size,
      kinds: [...this.kinds.values()].map((m) => ({ ...m, lost: m.counted - m.received })),
    };
  },
};

function setLink(up) {
  const link = document.getElementById("link");
  link.textContent = up ? "live" : "disconnected, retrying";
  link.className = "link " + (up ? "up" : "down");
}

function connect() {
  const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  state.socket = socket;
  socket.onopen = () => setLink(true);
  socket.onmessage = (message) => {
    const start = performance.now();
    onBatch(JSON.parse(message.data));
    measure.onBatchTaken(performance.now() - start, message.data.length);
  };
  socket.onclose = () => { setLink(false); state.socket = null; setTimeout(connect, 1000); };
}

document.getElementById("rebuild").addEventListener("click", () => {
  if (state.socket && state.socket.readyState === WebSocket.OPEN) state.socket.send("rebuild");
});
document.getElementById("nocharts").hidden = hasCharts;

// What the page shows, for tests and for a look from the console.
window.qorvrView = {
  snapshot: () => ({
    batches: state.batches,
    charts: hasCharts,
    devices: state.devices.map((d) => ({ name: d.name, lost: d.lost,
                                          shownLost: !!document.querySelector(".device.lost[data-device=\"" + CSS.escape(d.name) + "\"]"),
                                          kinds: d.kinds.map((k) => ({ ref: k.ref, kind: kindLabel(k), count: k.count })) })),
    // Resources the page loaded from anywhere but qorvr-web: none, as it must work offline.
    foreign: performance.getEntriesByType("resource").map((entry) => entry.name)
      .filter((name) => !name.startsWith(location.origin + "/")),
    views: [...state.views].map(([ref, view]) => ({ ref, type: view.type, last: view.last,
                                                    points: view.times ? view.times.length : 0 })),
  }),
  // Ticks exactly these kinds (references), as a user would.
  tick: (refs) => {
    state.untouched = false;
    state.ticked = new Set(refs);
    syncViews();
    state.dirty = true;
  },
  startMeasure: (clockOffset) => measure.start(clockOffset),
  measure: () => measure.report(),
};

connect();
requestAnimationFrame(onFrame);
