// The printer's page: polls /status.json about every 500 ms and redraws
// what changed. Every name is set as text (textContent), never as markup;
// the gauges, the progress bar and the chart are SVG built node by node.
"use strict";

const svgNs = "http://www.w3.org/2000/svg";
const pollMs = 500;
const answerWaitMs = 2000;

function $(id) { return document.getElementById(id); }

function Svg(name, attributes, parent) {
  const node = document.createElementNS(svgNs, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (parent) parent.appendChild(node);
  return node;
}

function Text(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function Clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

function Shown_Time(time) { return time.replace("T", " "); }

// A ring gauge: the track, the level's arc from the top, the percentage.
function Draw_Gauge(figure, level, max) {
  const svg = figure.querySelector("svg");
  if (!svg.firstChild) {
    Svg("circle", { class: "track", cx: 60, cy: 60, r: 48 }, svg);
    Svg("circle", { class: "level", cx: 60, cy: 60, r: 48, transform: "rotate(-90 60 60)" }, svg);
    Svg("text", { class: "percent", x: 60, y: 68 }, svg);
  }
  const fraction = max > 0 ? Math.min(Math.max(level / max, 0), 1) : 0;
  const around = 2 * Math.PI * 48;
  const arc = svg.querySelector(".level");
  arc.setAttribute("stroke-dasharray", `${(fraction * around).toFixed(2)} ${around.toFixed(2)}`);
  arc.setAttribute("visibility", level > 0 ? "visible" : "hidden");
  Text(svg.querySelector(".percent"), `${Math.round(fraction * 100)}%`);
  Text(figure.querySelector(".amount"), `${level} of ${max}`);
  const empty = level <= 0;
  const low = !empty && level * 10 < max;
  figure.classList.toggle("empty", empty);
  figure.classList.toggle("low", low);
  Text(figure.querySelector(".mark"), empty ? "empty" : low ? "low" : "");
}

function Draw_Job(job) {
  $("job-none").hidden = job !== null;
  $("job-running").hidden = job === null;
  if (job === null) return;
  Text($("job-file"), job.file);
  Text($("job-user"), job.user);
  Text($("job-source"), job.source === "network" ? "from the network" : "from a console");
  Text($("job-pages"), `page ${job.page} of ${job.pages}`);
  // A page a second: the pages after the one printing now.
  const left = Math.max(job.pages - job.page, 0);
  Text($("job-left"), left === 0 ? "\u2014 last page" : `\u2014 about ${left} s left`);
  const bar = $("job-bar");
  if (!bar.firstChild) {
    Svg("rect", { class: "bar-track", x: 0, y: 0, width: 300, height: 14, rx: 7 }, bar);
    Svg("rect", { class: "bar-done", x: 0, y: 0, width: 0, height: 14, rx: 7 }, bar);
  }
  const fraction = job.pages > 0 ? Math.min(job.page / job.pages, 1) : 0;
  bar.querySelector(".bar-done").setAttribute("width", (fraction * 300).toFixed(1));
}

function Draw_Queue(queue) {
  const list = $("queue-list");
  Clear(list);
  $("queue-empty").hidden = queue.length > 0;
  Text($("queue-count"), queue.length > 0 ? String(queue.length) : "");
  for (const entry of queue) {
    const item = document.createElement("li");
    item.className = entry.state === "left over" ? "left-over" : entry.state;
    const file = document.createElement("span");
    file.className = "name";
    file.textContent = entry.file;
    item.appendChild(file);
    let words;
    if (entry.state === "left over") {
      words = " \u2014 left over, no job owns it";
    } else {
      const from = entry.source === "network" ? "network" : "console";
      words = ` \u2014 ${entry.state}, ${entry.user} (${from})`;
    }
    item.appendChild(document.createTextNode(words));
    list.appendChild(item);
  }
}

function Draw_Log(log) {
  const rows = $("log-rows");
  Clear(rows);
  $("log-empty").hidden = log.length > 0;
  $("log-table").hidden = log.length === 0;
  for (const line of log.slice().reverse()) {
    const row = document.createElement("tr");
    const cells = [
      [Shown_Time(line.time), "time"], [line.user, "user"], [line.file, "file"],
      [String(line.ink), "num ink"], [String(line.pages), "num pages"],
      [line.outcome, `outcome-${line.outcome}`],
    ];
    for (const [text, kind] of cells) {
      const cell = document.createElement("td");
      if (kind) cell.className = kind;
      cell.textContent = text;
      row.appendChild(cell);
    }
    rows.appendChild(row);
  }
}

// Bars of ink (above) and pages (below) for each hour or day, each row
// scaled to its own largest value.
function Draw_Chart(chart) {
  const svg = $("chart-svg");
  Clear(svg);
  $("chart-empty").hidden = chart.length > 0;
  svg.setAttribute("visibility", chart.length > 0 ? "visible" : "hidden");
  if (chart.length === 0) {
    Text($("chart-unit"), "");
    return;
  }
  const daily = chart.length > 1 &&
      Date.parse(chart[1].from) - Date.parse(chart[0].from) >= 24 * 3600 * 1000;
  Text($("chart-unit"), daily ? "per day" : "per hour");
  // Drawn at the width it is shown, so that its text keeps its size.
  const shown = Math.max(Math.round(svg.getBoundingClientRect().width), 240);
  svg.setAttribute("viewBox", `0 0 ${shown} 220`);
  const left = 40, right = shown - 10, width = right - left;
  const step = width / chart.length;
  const barWidth = Math.min(Math.max(step * 0.7, 1), 40);
  const rows = [
    { key: "ink", name: "Ink", top: 18, height: 70, kind: "ink-bar" },
    { key: "pages", name: "Pages", top: 118, height: 70, kind: "pages-bar" },
  ];
  for (const row of rows) {
    const most = Math.max(1, ...chart.map((bucket) => bucket[row.key]));
    const base = row.top + row.height;
    Svg("text", { class: "chart-title", x: 0, y: row.top - 6 }, svg).textContent =
        `${row.name} (most ${most})`;
    Svg("line", { class: "axis", x1: left, y1: base, x2: right, y2: base }, svg);
    Svg("text", { class: "chart-label", x: 0, y: base }, svg).textContent = "0";
    chart.forEach((bucket, at) => {
      const value = bucket[row.key];
      const height = (value / most) * row.height;
      const bar = Svg("rect", {
        class: row.kind, x: (left + at * step + (step - barWidth) / 2).toFixed(1),
        y: (base - height).toFixed(1), width: barWidth.toFixed(1),
        height: height.toFixed(1), rx: Math.min(2, barWidth / 2).toFixed(1),
      }, svg);
      Svg("title", {}, bar).textContent =
          `${Shown_Time(bucket.from)}: ${bucket.ink} ink, ${bucket.pages} pages`;
    });
  }
  const label = (bucket) => daily ? bucket.from.slice(0, 10)
                                  : `${bucket.from.slice(5, 10)} ${bucket.from.slice(11, 16)}`;
  Svg("text", { class: "chart-label", x: left, y: 212 }, svg).textContent = label(chart[0]);
  if (chart.length > 1) {
    const last = Svg("text", { class: "chart-label", x: right, y: 212 }, svg);
    last.setAttribute("text-anchor", "end");
    last.textContent = label(chart[chart.length - 1]);
  }
}

function Draw(status) {
  Text($("folder"), status.folder);
  document.title = `netprinter \u2014 ${status.folder}`;
  const state = $("state");
  Text(state, status.state);
  state.className = `pill ${status.state}`;
  Text($("since"), `since ${Shown_Time(status.since)}`);
  Draw_Gauge($("ink-gauge"), status.ink.level, status.ink.max);
  Draw_Gauge($("paper-gauge"), status.paper.level, status.paper.max);
  Draw_Job(status.job);
  Draw_Queue(status.queue);
  Draw_Log(status.log);
  Draw_Chart(status.chart);
}

let lastAnswer = null;
let lastText = "";
let lastChart = [];

// The chart is drawn at its shown width: a new width draws it again.
window.addEventListener("resize", () => Draw_Chart(lastChart));

function Show_Gone() {
  const state = $("state");
  Text(state, "gone");
  state.className = "pill gone";
  const gone = $("gone");
  gone.hidden = false;
  Text(gone, lastAnswer === null
      ? "The printer does not answer."
      : `The printer has gone: no answer since ${lastAnswer.toLocaleTimeString()}. Still trying.`);
}

async function Poll() {
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), answerWaitMs);
  try {
    const answer = await fetch("/status.json", { cache: "no-store", signal: stop.signal });
    if (!answer.ok) throw new Error(`status ${answer.status}`);
    const text = await answer.text();
    if (text !== lastText) {
      const status = JSON.parse(text);
      Draw(status);
      lastChart = status.chart;
      lastText = text;
    }
    lastAnswer = new Date();
    $("gone").hidden = true;
    Text($("updated"), lastAnswer.toLocaleTimeString());
  } catch (error) {
    lastText = "";
    Show_Gone();
  } finally {
    clearTimeout(timer);
    setTimeout(Poll, pollMs);
  }
}

Poll();
