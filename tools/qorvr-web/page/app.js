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

function renderDevices() {
  const section = document.getElementById("devices");
  section.replaceChildren();
  if (!state.devices.length) {
    section.append(element("p", "empty", "No device yet."));
    return;
  }
  for (const device of state.devices) section.append(deviceCard(device));
}

function deviceCard(device) {
  const card = element("div", "device" + (device.lost ? " lost" : ""));
  card.dataset.device = device.name;
  const title = element("h2");
  title.append(element("span", "name", device.name), element("span", "state", device.lost ? "lost" : "live"),
               element("span", "note", "device " + device.id));
  card.append(title);
  const table = element("table");
  const head = element("tr");
  for (const label of ["", "kind", "count", "per s", "last", "values"]) head.append(element("th", "", label));
  table.append(head);
  for (const kind of device.kinds) table.append(kindRow(kind));
  card.append(table);
  return card;
}

function kindRow(kind) {
  const row = element("tr");
  row.dataset.ref = kind.ref;
  const tick = element("input");
  tick.type = "checkbox";
  tick.checked = state.ticked.has(kind.ref);
  tick.disabled = !hasValues(kind) && kind.count > 0;
  tick.addEventListener("change", () => {
    state.untouched = false;
    if (tick.checked) state.ticked.add(kind.ref);
    else state.ticked.delete(kind.ref);
    updateViews();
  });
  const cell = element("td");
  cell.append(tick);
  row.append(cell, element("td", "kind", kindLabel(kind)), element("td", "num count", String(kind.count)),
             element("td", "num rate", kind.rate.toFixed(1)), element("td", "num age", ageText(kind)),
             element("td", "values", valuesText(kind)));
  if (kind.dropped > 0) row.title = kind.dropped + " events dropped by the host's backlog bound";
  return row;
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

function updateViews() {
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
    view.node.classList.toggle("lost", device.lost);
    view.update(kind);
  }
  for (const [ref, view] of state.views) {
    if (seen.has(ref)) continue;
    view.node.remove();
    state.views.delete(ref);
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
  view.update = (current) => {
    for (const sample of current.samples) {
      if (times.length && sample[0] < times[times.length - 1]) continue;
      times.push(sample[0]);
      sampleNumbers(sample).forEach((value, i) => { if (i < series.length) series[i].push(value); });
      view.last = sampleNumbers(sample);
    }
    let old = 0;
    while (old < times.length && times[old] < state.now - WINDOW_SECONDS) old++;
    if (old) { times.splice(0, old); series.forEach((s) => s.splice(0, old)); }
    if (view.chart) view.chart.setData([times.map((t) => t - state.now), ...series]);
    else view.numbers.textContent = valuesText(current);
  };
  return view;
}

function makeLampView(device, kind) {
  const node = viewFrame(device, kind);
  const lamps = element("div", "lamps");
  node.append(lamps);
  const view = { type: "lamps", node, last: [] };
  view.update = (current) => {
    while (lamps.children.length < current.bools.length) lamps.append(element("span", "lamp"));
    current.bools.forEach((on, i) => lamps.children[i].classList.toggle("on", on === 1));
    view.last = current.bools.slice();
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
  view.update = (current) => {
    for (const sample of current.samples) trail.push(sample[3]);
    while (trail.length > 300) trail.shift();
    if (current.doubles.length === 7) view.last = current.doubles.slice();
    drawPose(canvas, trail, view.last);
  };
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
  renderDevices();
  updateViews();
}

function setLink(up) {
  const link = document.getElementById("link");
  link.textContent = up ? "live" : "disconnected, retrying";
  link.className = "link " + (up ? "up" : "down");
}

function connect() {
  const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  state.socket = socket;
  socket.onopen = () => setLink(true);
  socket.onmessage = (message) => onBatch(JSON.parse(message.data));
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
    views: [...state.views].map(([ref, view]) => ({ ref, type: view.type, last: view.last,
                                                    points: view.times ? view.times.length : 0 })),
  }),
};

connect();
