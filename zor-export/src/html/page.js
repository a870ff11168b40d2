// The script of zor's HTML pages: reads the page's figures from its JSON element and lays them out
// with Chart.js and a few canvases of its own. Every name from a file goes in as text
// (textContent, attributes, or text drawn on a canvas), never as markup.
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('zor-data').textContent);
  const colours = {
    Exchange: '#4e79a7', Compute: '#59a14f', Synchronization: '#e15759', Idle: '#bab0ac',
    base: '#7f8c9d', next: '#2563a8', up: '#d1495b', down: '#2a9d5c',
    segment: '#4e79a7', zero: '#a0cbe8', input: '#f28e2b', output: '#59a14f', weight: '#b07aa1',
    region: '#9c755f', free: '#ffffff', window: '#1d2430',
  };
  const numberFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
  const decimalFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 1 });

  Chart.defaults.animation = false;
  Chart.defaults.responsive = true;
  Chart.defaults.maintainAspectRatio = false;
  Chart.defaults.font.size = 12;
  Chart.defaults.color = '#1d2430';
  Chart.defaults.plugins.legend.labels.boxWidth = 12;

  // --- Building the document ------------------------------------------------------------------

  // An element with attributes (class, title, data-*, ...) and children: strings become text.
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value !== undefined && value !== null) node.setAttribute(name, String(value));
    }
    for (const child of children) {
      if (child === null || child === undefined) continue;
      node.append(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  function format(value, type) {
    if (value === null || value === undefined) return '';
    switch (type) {
      case 'text': case 'id': return String(value);
      case 'address': return '0x' + value.toString(16);
      case 'count': case 'bytes': return numberFormat.format(value);
      case 'cycles': return Number.isInteger(value) ? numberFormat.format(value) : decimalFormat.format(value);
      case 'ratio': return value.toFixed(3);
      case 'share': return (100 * value).toFixed(1) + '%';
      case 'percent': return (value > 0 ? '+' : '') + value.toFixed(2) + '%';
      case 'signed': return (value > 0 ? '+' : '') + (Number.isInteger(value) ? numberFormat.format(value) : value.toFixed(2));
      case 'pvalue': return value.toExponential(2);
      default: return String(value);
    }
  }

  // A label short enough for an axis; the whole name goes in tooltips.
  function cut(name, length) {
    const text = String(name);
    const limit = length || 40;
    return text.length > limit ? text.slice(0, limit - 1) + '\u2026' : text;
  }

  const main = el('main', { id: 'main' });

  function section(id, title, ...notes) {
    const node = el('section', { id: id }, el('h2', {}, title));
    for (const note of notes) if (note) node.append(el('p', { class: 'note' }, note));
    main.append(node);
    return node;
  }

  function header() {
    document.title = data.title;
    const files = data.files.map((file, i) => (data.files.length > 1 ? (i === 0 ? 'base ' : 'new ') : '') + file);
    document.body.prepend(el('header', {},
      el('h1', { id: 'title' }, data.title),
      el('p', { class: 'meta' }, 'written by ' + data.program + ' ' + data.version + ' \u00b7 ' + files.join(' \u00b7 ')),
      ...(data.notes || []).map((note) => el('p', { class: 'note' }, note))));
  }

  function figures() {
    const list = el('dl', { class: 'figures' });
    for (const figure of data.figures) {
      list.append(el('div', {},
        el('dt', {}, figure.label),
        el('dd', { 'data-figure': figure.key, 'data-value': figure.value, title: String(figure.value) },
          format(figure.value, figure.type))));
    }
    section('figures', 'Figures').append(list);
  }

  // --- Tables: sortable by any column (click or Enter on a header), filtered by a text box ------

  const kRowLimit = 2000;

  function table(parent, id, data, options) {
    const columns = data.columns;
    const rows = data.rows;
    const box = el('div', { class: 'tablebox' });
    const count = el('span', { class: 'count' });
    const filter = el('input', { type: 'search', placeholder: 'filter', 'aria-label': 'filter ' + id, id: id + '-filter' });
    const controls = el('div', { class: 'controls' }, filter, count);
    const head = el('tr');
    const body = el('tbody');
    const node = el('table', { id: id }, el('thead', {}, head), body);
    let order = { column: -1, descending: true };
    const headers = columns.map((column, index) => {
      const button = el('button', { type: 'button', title: 'sort by ' + column.label }, column.label);
      const th = el('th', { class: column.type === 'text' ? 'text' : '', scope: 'col', 'aria-sort': 'none', 'data-column': column.key }, button);
      button.addEventListener('click', () => {
        order = { column: index, descending: order.column === index ? !order.descending : column.type !== 'text' };
        render();
      });
      head.append(th);
      return th;
    });
    const signedColumns = new Set(columns.map((c, i) => (c.type === 'signed' || c.type === 'percent' ? i : -1)));

    function render() {
      const needle = filter.value.trim().toLowerCase();
      let shown = rows;
      if (needle) {
        shown = rows.filter((row) => row.some((value, i) => columns[i].type === 'text' && String(value).toLowerCase().includes(needle)));
      }
      if (order.column >= 0) {
        const i = order.column;
        const sign = order.descending ? -1 : 1;
        const text = columns[i].type === 'text';
        shown = shown.slice().sort((a, b) => {
          const x = a[i];
          const y = b[i];
          if (text) return sign * String(x).localeCompare(String(y));
          return sign * ((x === null ? -Infinity : x) - (y === null ? -Infinity : y));
        });
      }
      headers.forEach((th, i) => th.setAttribute('aria-sort', i === order.column ? (order.descending ? 'descending' : 'ascending') : 'none'));
      const fragment = document.createDocumentFragment();
      for (const row of shown.slice(0, kRowLimit)) {
        const tr = el('tr');
        row.forEach((value, i) => {
          const type = columns[i].type;
          const td = el('td', { class: type === 'text' ? 'text' : (signedColumns.has(i) && value > 0 ? 'up' : signedColumns.has(i) && value < 0 ? 'down' : '') },
            format(value, type));
          if (type === 'text') td.title = String(value);
          tr.append(td);
        });
        fragment.append(tr);
      }
      body.replaceChildren(fragment);
      count.textContent = (shown.length > kRowLimit ? 'first ' + kRowLimit + ' of ' : '') + shown.length +
        (shown.length === rows.length ? ' rows' : ' of ' + rows.length + ' rows');
    }
    filter.addEventListener('input', render);
    render();
    box.append(node);
    if (options && options.title) parent.append(el('h2', {}, options.title));
    parent.append(controls, box);
  }

  // --- Charts ----------------------------------------------------------------------------------

  function chartBox(parent, id, tall) {
    const canvas = el('canvas', { id: id, role: 'img', 'aria-label': id });
    parent.append(el('div', { class: tall ? 'chart tall' : 'chart' }, canvas));
    return canvas;
  }

  function axis(title, extra) {
    return Object.assign({ title: { display: !!title, text: title }, ticks: { autoSkip: true, maxRotation: 0 } }, extra || {});
  }

  // Horizontal bars of a change, red where it grew, green where it shrank: the top items by size.
  function divergingBars(parent, id, names, values, label) {
    const canvas = chartBox(parent, id, true);
    new Chart(canvas, {
      type: 'bar',
      data: {
        labels: names,
        datasets: [{ label: label, data: values, backgroundColor: values.map((v) => (v > 0 ? colours.up : colours.down)) }],
      },
      options: {
        indexAxis: 'y',
        plugins: {
          legend: { display: false },
          tooltip: { callbacks: { title: (items) => String(names[items[0].dataIndex]), label: (item) => label + ': ' + format(item.raw, 'signed') } },
        },
        scales: { y: axis('', { ticks: { autoSkip: false, callback: (value, index) => cut(names[index], 36) } }), x: axis(label) },
      },
    });
  }

  function horizontalBars(parent, id, names, values, label, colour) {
    const canvas = chartBox(parent, id, true);
    new Chart(canvas, {
      type: 'bar',
      data: { labels: names, datasets: [{ label: label, data: values, backgroundColor: colour || colours.next }] },
      options: {
        indexAxis: 'y',
        plugins: {
          legend: { display: false },
          tooltip: { callbacks: { title: (items) => String(names[items[0].dataIndex]), label: (item) => label + ': ' + format(item.raw, 'cycles') } },
        },
        scales: { y: axis('', { ticks: { autoSkip: false, callback: (value, index) => cut(names[index], 36) } }), x: axis(label) },
      },
    });
  }

  // Reads the column named `key` of a table's rows: code names columns by key, never by place.
  function cellOf(data, key) {
    const index = data.columns.findIndex((c) => c.key === key);
    if (index < 0) {
      throw new Error('no column ' + key);
    }
    return (row) => row[index];
  }

  function column(data, key) {
    return data.rows.map(cellOf(data, key));
  }

  const kTopBars = 20;

  // --- Canvases of our own: the heatmap and a tile's memory in address order -------------------

  function fitCanvas(canvas) {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    canvas.width = width;
    canvas.height = height;
    return { width: width, height: height, ratio: ratio };
  }

  // The numbers of a grid: unsigned LEB128, base64-encoded.
  function unpack(text, count) {
    const bytes = atob(text);
    const out = new Float64Array(count);
    let at = 0;
    for (let i = 0; i < count && at < bytes.length; ++i) {
      let value = 0;
      let scale = 1;
      let byte;
      do {
        byte = bytes.charCodeAt(at++);
        value += (byte & 0x7f) * scale;
        scale *= 128;
      } while (byte & 0x80);
      out[i] = value;
    }
    return out;
  }

  // White to dark blue.
  function shade(t) {
    const stops = [[247, 251, 255], [107, 174, 214], [8, 48, 107]];
    const x = Math.min(1, Math.max(0, t)) * 2;
    const i = Math.min(1, Math.floor(x));
    const f = x - i;
    return stops[i].map((c, k) => Math.round(c + (stops[i + 1][k] - c) * f));
  }

  function tooltip(parent) {
    const tip = el('div', { class: 'tip', role: 'tooltip' });
    parent.append(tip);
    return {
      show(x, y, text) {
        tip.textContent = text;
        tip.style.display = 'block';
        const left = Math.min(x + 14, parent.clientWidth - tip.offsetWidth - 4);
        tip.style.left = Math.max(0, left) + 'px';
        tip.style.top = (y + 14) + 'px';
      },
      hide() { tip.style.display = 'none'; },
    };
  }

  function heatmap(parent, grid) {
    const rows = grid.rows;
    const columns = grid.columns;
    const work = unpack(grid.work, rows * columns);
    const wait = unpack(grid.wait, rows * columns);
    let most = 0;
    for (const value of wait) most = Math.max(most, value);
    const legend = el('div', { class: 'legend' },
      el('span', {}, 'wait 0 '), el('span', { class: 'gradient' }), el('span', {}, ' ' + format(most, 'cycles') + ' cycles'),
      el('span', {}, 'rows: ' + format(grid.tiles, 'count') + ' tiles in report order, top to bottom; columns: supersteps 0 to ' + (grid.supersteps - 1) + ', left to right'));
    const box = el('div', { class: 'heat' });
    const canvas = el('canvas', { id: 'heatmap', role: 'img', 'aria-label': 'wait of each tile in each superstep' });
    box.append(canvas);
    parent.append(legend, box);
    if (grid.tile_block > 1 || grid.superstep_block > 1) {
      parent.append(el('p', { class: 'note', id: 'heatmap-folded' },
        'Folded to fit: each cell is the largest work and the smallest wait of ' + grid.tile_block + ' tile(s) x ' + grid.superstep_block + ' superstep(s).'));
    }
    const tip = tooltip(box);
    function draw() {
      const size = fitCanvas(canvas);
      const context = canvas.getContext('2d');
      const image = context.createImageData(size.width, size.height);
      // Each pixel shows the smallest wait of the cells under it, so that a straggler (which waits
      // least) is not lost when the grid is shrunk.
      const pixels = new Float64Array(size.width * size.height).fill(-1);
      for (let r = 0; r < rows; ++r) {
        const y0 = Math.floor(r * size.height / rows);
        const y1 = Math.max(y0 + 1, Math.floor((r + 1) * size.height / rows));
        for (let c = 0; c < columns; ++c) {
          const x0 = Math.floor(c * size.width / columns);
          const x1 = Math.max(x0 + 1, Math.floor((c + 1) * size.width / columns));
          const value = wait[r * columns + c];
          for (let y = y0; y < y1 && y < size.height; ++y) {
            for (let x = x0; x < x1 && x < size.width; ++x) {
              const p = y * size.width + x;
              if (pixels[p] < 0 || value < pixels[p]) pixels[p] = value;
            }
          }
        }
      }
      for (let p = 0; p < pixels.length; ++p) {
        const rgb = pixels[p] < 0 ? [255, 255, 255] : shade(most === 0 ? 0 : pixels[p] / most);
        image.data.set([rgb[0], rgb[1], rgb[2], 255], p * 4);
      }
      context.putImageData(image, 0, 0);
    }
    canvas.addEventListener('mousemove', (event) => {
      const bounds = canvas.getBoundingClientRect();
      const r = Math.min(rows - 1, Math.floor((event.clientY - bounds.top) / bounds.height * rows));
      const c = Math.min(columns - 1, Math.floor((event.clientX - bounds.left) / bounds.width * columns));
      if (r < 0 || c < 0) return tip.hide();
      const first = c * grid.superstep_block;
      const steps = grid.superstep_block > 1 ? 'supersteps ' + first + '\u2013' + Math.min(grid.supersteps - 1, first + grid.superstep_block - 1) : 'superstep ' + first;
      const tiles = grid.tile_block > 1 ? 'tiles from ' + grid.row_tiles[r] + ' (' + grid.tile_block + ' entries)' : 'tile ' + grid.row_tiles[r];
      const folded = grid.tile_block > 1 || grid.superstep_block > 1;
      tip.show(event.clientX - bounds.left, event.clientY - bounds.top,
        tiles + ', ' + steps + '\nwork ' + format(work[r * columns + c], 'cycles') + (folded ? ' (largest)' : '') + '\nwait ' + format(wait[r * columns + c], 'cycles') + (folded ? ' (smallest)' : ''));
    });
    canvas.addEventListener('mouseleave', () => tip.hide());
    draw();
    window.addEventListener('resize', draw);
  }

  // A tile's memory in address order, one colour per use, gaps white.
  function strip(parent, layout, windowStart, windowSize) {
    const uses = ['segment', 'input', 'output', 'weight', 'region'];
    parent.append(el('div', { class: 'legend' }, ...uses.concat(['free']).map((use) =>
      el('span', {}, el('span', { class: 'swatch', style: 'background:' + colours[use] + ';border:1px solid #ccc' }), use))));
    const box = el('div', { class: 'strip heat' });
    const canvas = el('canvas', { id: 'layout-strip', role: 'img', 'aria-label': 'the fullest tile in address order' });
    box.append(canvas);
    parent.append(box);
    const starts = column(layout, 'start');
    const ends = column(layout, 'end');
    const kinds = column(layout, 'use');
    const names = column(layout, 'name');
    const tip = tooltip(box);
    function draw() {
      const size = fitCanvas(canvas);
      const context = canvas.getContext('2d');
      context.fillStyle = '#ffffff';
      context.fillRect(0, 0, size.width, size.height);
      for (const use of uses) {
        context.fillStyle = colours[use];
        for (let i = 0; i < starts.length; ++i) {
          if (kinds[i] !== use) continue;
          const x0 = (starts[i] - windowStart) / windowSize * size.width;
          const x1 = (ends[i] - windowStart) / windowSize * size.width;
          const top = use === 'segment' ? 0 : size.height * 0.3;
          context.fillRect(x0, top, Math.max(1, x1 - x0), size.height - top);
        }
      }
    }
    canvas.addEventListener('mousemove', (event) => {
      const bounds = canvas.getBoundingClientRect();
      const address = windowStart + Math.floor((event.clientX - bounds.left) / bounds.width * windowSize);
      const here = [];
      for (let i = 0; i < starts.length && here.length < 6; ++i) {
        if (starts[i] <= address && address < ends[i]) here.push(kinds[i] + (names[i] ? ' ' + cut(names[i], 60) : '') + ' [0x' + starts[i].toString(16) + ', 0x' + ends[i].toString(16) + ')');
      }
      tip.show(event.clientX - bounds.left, event.clientY - bounds.top, '0x' + address.toString(16) + '\n' + here.join('\n'));
    });
    canvas.addEventListener('mouseleave', () => tip.hide());
    draw();
    window.addEventListener('resize', draw);
  }

  // --- The pages ---------------------------------------------------------------------------------

  function profilePage() {
    const tables = data.tables;
    const steps = data.supersteps;
    if (steps.count > 0) {
      const balance = section('load-balance', 'Load balance per superstep',
        'mean work / max work of each superstep: 100% when every tile works as long as the straggler');
      const labels = steps.load_balance.map((_, i) => i);
      new Chart(chartBox(balance, 'load-balance-chart'), {
        type: 'line',
        data: { labels: labels, datasets: [{ label: 'load balance', data: steps.load_balance.map((v) => 100 * v), borderColor: colours.next, pointRadius: 0, borderWidth: 1.5 }] },
        options: {
          plugins: { legend: { display: false }, tooltip: { callbacks: {
            title: (items) => 'superstep ' + items[0].label,
            label: (item) => ['load balance ' + item.raw.toFixed(1) + '%', 'straggler tile ' + steps.straggler[item.dataIndex], 'max work ' + format(steps.max_work[item.dataIndex], 'cycles')],
          } } },
          interaction: { mode: 'index', intersect: false },
          scales: { x: axis('superstep'), y: axis('load balance (%)', { suggestedMin: 0, suggestedMax: 100 }) },
        },
      });
      heatmap(section('waiting', 'Waiting per tile and superstep',
        'each cell is the cycles a tile waited at the superstep\u2019s synchronisation: the straggler, which everyone waits for, shows light'), data.grid);
      const straggle = section('stragglers', 'Stragglers', 'tiles that were the slowest of a superstep, and what speeding up each alone would win');
      const stragglerTiles = column(tables.stragglers, 'tile').slice(0, kTopBars);
      horizontalBars(straggle, 'stragglers-chart', stragglerTiles.map((t) => 'tile ' + t), column(tables.stragglers, 'excess').slice(0, kTopBars), 'excess cycles', colours.Synchronization);
      table(straggle, 'stragglers-table', tables.stragglers);
      const delay = section('delay-costs', 'Delay costs by kernel', 'cycles of each kernel on the straggler beyond the mean of all tiles, over the supersteps');
      if (tables.delay_costs.rows.length > 0) {
        const names = column(tables.delay_costs, 'kernel');
        horizontalBars(delay, 'delay-costs-chart', names.slice(0, kTopBars), column(tables.delay_costs, 'cycles').slice(0, kTopBars), 'delay cost (cycles)', colours.up);
      }
      table(delay, 'delay-costs-table', tables.delay_costs);
    } else {
      section('no-supersteps', 'Supersteps', 'This run has no supersteps (no tile synchronises): load balance per superstep, waiting, stragglers and delay costs do not apply.');
    }

    const kinds = section('kinds', 'Cycles by step kind per tile', 'every tile, slowest first: the steps show where the imbalance lies');
    const tileOf = cellOf(tables.tiles, 'tile');
    const totalOf = cellOf(tables.tiles, 'total');
    const tileRows = tables.tiles.rows.slice().sort((a, b) => totalOf(b) - totalOf(a) || tileOf(a) - tileOf(b));
    const labels = tileRows.map((row) => 'tile ' + tileOf(row));
    new Chart(chartBox(kinds, 'kinds-chart', true), {
      type: 'bar',
      data: {
        labels: labels,
        datasets: data.kinds.map((kind) => ({ label: kind, data: tileRows.map(cellOf(tables.tiles, kind)), backgroundColor: colours[kind], barPercentage: 1, categoryPercentage: 1 })),
      },
      options: {
        interaction: { mode: 'index', intersect: false },
        plugins: { tooltip: { callbacks: { label: (item) => item.dataset.label + ': ' + format(item.raw, 'cycles') } } },
        scales: { x: axis('tiles, by total cycles', { stacked: true, ticks: { autoSkip: true, maxRotation: 0, autoSkipPadding: 8 } }), y: axis('cycles', { stacked: true }) },
      },
    });
    table(kinds, 'tiles-table', tables.tiles);
    table(section('kernels', 'Kernels'), 'kernels-table', tables.kernels);
    table(section('operations', 'Operations'), 'operations-table', tables.operations);
  }

  function comparisonPage() {
    const tables = data.tables;
    if (data.gates.length > 0) {
      const gates = section('gates', 'Gates');
      const list = el('ul', {});
      for (const gate of data.gates) {
        list.append(el('li', { 'data-gate': gate.gate },
          el('span', { class: 'verdict ' + (gate.passed ? 'pass' : 'fail') }, gate.passed ? 'passed ' : 'failed '),
          gate.gate, gate.detail ? ': ' + gate.detail : ''));
      }
      gates.append(list);
    }
    const steps = data.supersteps;
    if (steps.superstep.length > 0) {
      const work = section('max-work', 'Max work per superstep', 'the straggler\u2019s work in each superstep of both runs, and the difference (new \u2212 base)');
      new Chart(chartBox(work, 'max-work-chart', true), {
        data: {
          labels: steps.superstep,
          datasets: [
            { type: 'line', label: 'base', data: steps.base, borderColor: colours.base, pointRadius: 0, borderWidth: 1.5, yAxisID: 'y' },
            { type: 'line', label: 'new', data: steps.next, borderColor: colours.next, pointRadius: 0, borderWidth: 1.5, yAxisID: 'y' },
            { type: 'bar', label: 'difference', data: steps.change, backgroundColor: steps.change.map((v) => (v > 0 ? colours.up : colours.down)), yAxisID: 'y1' },
          ],
        },
        options: {
          interaction: { mode: 'index', intersect: false },
          plugins: { tooltip: { callbacks: { title: (items) => 'superstep ' + items[0].label + ' (' + steps.presence[items[0].dataIndex] + ')' } } },
          scales: { x: axis('superstep'), y: axis('max work (cycles)', { position: 'left' }), y1: axis('difference (cycles)', { position: 'right', grid: { drawOnChartArea: false } }) },
        },
      });
    }
    for (const [key, title] of [['kernels', 'Kernels'], ['operations', 'Operations'], ['tiles', 'Tiles']]) {
      const changes = tables[key];
      const part = section(key, title + ' that changed', 'the top ' + kTopBars + ' by the size of their change; the table has them all');
      const nameOf = cellOf(changes, 'name');
      const changeOf = cellOf(changes, 'change');
      const changed = changes.rows.filter((row) => changeOf(row) !== 0).slice(0, kTopBars);
      if (changed.length > 0) {
        divergingBars(part, key + '-chart', changed.map((row) => (key === 'tiles' ? 'tile ' + nameOf(row) : nameOf(row))), changed.map(changeOf), 'change (cycles)');
      }
      table(part, key + '-table', changes);
    }
  }

  function memoryPage() {
    const tables = data.tables;
    const use = section('use', 'Use per tile', 'every tile, fullest first, against the window\u2019s size');
    const rows = tables.tiles.rows;
    const parts = [['initialised', 'segment data', colours.segment], ['zero_filled', 'zero fill', colours.zero],
      ['input', 'input slices', colours.input], ['output', 'output slices', colours.output], ['weight', 'weight slices', colours.weight],
      ['regions', 'debug regions', colours.region]];
    new Chart(chartBox(use, 'use-chart', true), {
      data: {
        labels: column(tables.tiles, 'tile').map((tile) => 'tile ' + tile),
        datasets: parts.map(([key, label, colour]) => ({ type: 'bar', label: label, data: column(tables.tiles, key), backgroundColor: colour, barPercentage: 1, categoryPercentage: 1, stack: 'use' }))
          .concat([{ type: 'line', label: 'window', data: rows.map(() => data.window), borderColor: colours.window, borderDash: [5, 4], pointRadius: 0, borderWidth: 1.5 }]),
      },
      options: {
        interaction: { mode: 'index', intersect: false },
        plugins: { tooltip: { callbacks: { label: (item) => item.dataset.label + ': ' + format(item.raw, 'bytes') } } },
        scales: { x: axis('tiles, fullest first', { stacked: true }), y: axis('bytes', { stacked: true, beginAtZero: true }) },
      },
    });
    table(use, 'tiles-table', tables.tiles);

    const histogram = section('histogram', 'Tiles by use', 'the number of tiles whose use falls in each tenth of the window');
    new Chart(chartBox(histogram, 'histogram-chart'), {
      type: 'bar',
      data: { labels: data.histogram.map((_, i) => i * 10 + '\u2013' + (i + 1) * 10 + '%'), datasets: [{ label: 'tiles', data: data.histogram, backgroundColor: colours.next }] },
      options: { plugins: { legend: { display: false } }, scales: { x: axis('use of the window'), y: axis('tiles', { beginAtZero: true }) } },
    });

    const bindings = section('bindings', 'Bindings', 'the top ' + kTopBars + ' by bytes over all tiles; the table has them all');
    const names = column(tables.bindings, 'name');
    if (names.length > 0) {
      horizontalBars(bindings, 'bindings-chart', names.slice(0, kTopBars), column(tables.bindings, 'bytes').slice(0, kTopBars), 'bytes', colours.weight);
    }
    table(bindings, 'bindings-table', tables.bindings);

    if (data.layout_tile !== '') {
      const layout = section('layout', 'The fullest tile, tile ' + data.layout_tile + ', in address order');
      strip(layout, tables.layout, data.window_start, data.window);
      table(layout, 'layout-table', tables.layout);
    }

    if (tables.tile_changes) {
      const tiles = section('tile-changes', 'Change of use per tile', 'new \u2212 base, in tile order');
      const tileOf = cellOf(tables.tile_changes, 'tile');
      const changeOf = cellOf(tables.tile_changes, 'change');
      const byTile = tables.tile_changes.rows.slice().sort((a, b) => tileOf(a) - tileOf(b));
      new Chart(chartBox(tiles, 'tile-changes-chart'), {
        type: 'bar',
        data: { labels: byTile.map((row) => 'tile ' + tileOf(row)), datasets: [{ label: 'change (bytes)', data: byTile.map(changeOf), backgroundColor: byTile.map((row) => (changeOf(row) > 0 ? colours.up : colours.down)), barPercentage: 1, categoryPercentage: 1 }] },
        options: { plugins: { legend: { display: false } }, scales: { x: axis('tile'), y: axis('change (bytes)') } },
      });
      table(tiles, 'tile-changes-table', tables.tile_changes);
      const changes = section('binding-changes', 'Change per binding', 'the top ' + kTopBars + ' by the size of their change');
      const bindingOf = cellOf(tables.binding_changes, 'name');
      const bindingChangeOf = cellOf(tables.binding_changes, 'change');
      const changed = tables.binding_changes.rows.filter((row) => bindingChangeOf(row) !== 0).slice(0, kTopBars);
      if (changed.length > 0) {
        divergingBars(changes, 'binding-changes-chart', changed.map(bindingOf), changed.map(bindingChangeOf), 'change (bytes)');
      }
      table(changes, 'binding-changes-table', tables.binding_changes);
    }
  }

  // Many runs of each model over time: a line per figure, its change points marked; hovering a
  // point names its run and the run's other figures.
  function historyPage() {
    for (const [m, model] of data.models.entries()) {
      const part = section('model-' + m, model.name, 'a point per run in time order; the marked points are the first runs after a change point');
      for (const chart of model.charts) {
        const changed = new Set(chart.changes);
        const others = (path) => model.charts.filter((c) => c !== chart).map((c) => {
          const at = c.path.indexOf(path);
          return at < 0 ? null : c.label + ': ' + format(c.value[at], c.type);
        }).filter((line) => line !== null);
        new Chart(chartBox(part, 'trend-' + m + '-' + chart.key, false), {
          type: 'line',
          data: {
            labels: chart.time,
            datasets: [{
              label: chart.label, data: chart.value, borderColor: colours.next, borderWidth: 1.5,
              pointRadius: chart.value.map((v, i) => (changed.has(i) ? 6 : 1.5)),
              pointBackgroundColor: chart.value.map((v, i) => (changed.has(i) ? colours.up : colours.next)),
              pointBorderColor: chart.value.map((v, i) => (changed.has(i) ? colours.up : colours.next)),
            }],
          },
          options: {
            interaction: { mode: 'nearest', axis: 'x', intersect: false },
            plugins: {
              legend: { display: false },
              tooltip: {
                callbacks: {
                  title: (items) => 'commit ' + (chart.commit[items[0].dataIndex] || '(none)') + ' \u00b7 ' + chart.time[items[0].dataIndex],
                  label: (item) => chart.label + ': ' + format(item.raw, chart.type) + (changed.has(item.dataIndex) ? ' (change point)' : ''),
                  afterBody: (items) => [chart.path[items[0].dataIndex], ...others(chart.path[items[0].dataIndex])],
                },
              },
            },
            scales: { x: axis('run time', { ticks: { autoSkip: true, maxRotation: 0, callback: (value, index) => String(chart.time[index]).slice(0, 10) } }), y: axis(chart.label) },
          },
        });
      }
    }
    table(section('regressions', 'Change points', 'every change point of every model and figure; click a header to sort'), 'regressions-table', data.tables.regressions);
  }

  header();
  document.body.append(main);
  figures();
  ({ profile: profilePage, comparison: comparisonPage, memory: memoryPage, history: historyPage })[data.kind]();
  document.body.setAttribute('data-ready', 'true');
})();
