// The kit's own glyph collections, drawn as aliases of glyphs of public icon sets. The build step
// (vite-plugin.js) resolves each source id to its glyph body; nothing here is loaded at run time.

/** "ostrelan-mono": single-colour 24×24 chrome glyphs, by category: name → source glyph id. */
export const MONO_GLYPHS = {
  Arrows: {
    'arrow-down': 'tabler:arrow-down', 'arrow-left': 'tabler:arrow-left', 'arrow-right': 'tabler:arrow-right',
    'arrow-up': 'tabler:arrow-up', 'chevron-down': 'tabler:chevron-down', 'chevron-left': 'tabler:chevron-left',
    'chevron-right': 'tabler:chevron-right', 'chevron-up': 'tabler:chevron-up', redo: 'tabler:arrow-forward-up',
    undo: 'tabler:arrow-back-up', revert: 'tabler:arrow-back', restart: 'tabler:reload', refresh: 'tabler:refresh',
    history: 'tabler:history', loop: 'tabler:repeat', 'open-external': 'tabler:external-link',
  },
  Circles: {
    'circle-chevron-down': 'tabler:circle-chevron-down', 'circle-close': 'tabler:circle-x',
    'circle-help': 'tabler:help-circle', 'circle-info': 'tabler:info-circle', 'circle-plus': 'tabler:circle-plus',
    'circle-up-arrow': 'tabler:circle-arrow-up',
  },
  Clipboard: {
    copy: 'tabler:copy', 'copy-path': 'tabler:clipboard-copy', cut: 'tabler:cut', paste: 'tabler:clipboard',
    'select-all': 'tabler:select-all', 'save-copy': 'tabler:file-plus',
  },
  Cloud: {
    cloud: 'tabler:cloud', icloud: 'tabler:cloud-share', onedrive: 'tabler:brand-onedrive',
    'google-drive': 'tabler:brand-google-drive', dropbox: 'tabler:brand-dropbox', 'proton-drive': 'tabler:shield-lock',
  },
  Data: {
    binary: 'tabler:binary', 'bit-depth': 'tabler:stack-2', database: 'tabler:database', number: 'tabler:numbers',
    formula: 'tabler:math-function', calculation: 'tabler:calculator', regex: 'tabler:regex', glob: 'tabler:asterisk',
    relation: 'tabler:arrows-join', kind: 'tabler:category', name: 'tabler:abc', status: 'tabler:progress',
    'multi-select': 'tabler:list-check', checkbox: 'tabler:checkbox', code: 'tabler:code', command: 'tabler:command',
    encode: 'tabler:transform', 'case-camel': 'tabler:letter-case',
  },
  'Date and Time': {
    calendar: 'tabler:calendar', 'calendar-clock': 'tabler:calendar-time', 'calendar-day': 'tabler:calendar-event',
    'calendar-globe': 'tabler:calendar-stats', 'calendar-no': 'tabler:calendar-off', 'calendar-pencil': 'tabler:calendar-cog',
    'calendar-plus': 'tabler:calendar-plus', 'calendar-three': 'tabler:calendar-due', 'calendar-week': 'tabler:calendar-week',
    'calendar-year': 'tabler:calendar-month', 'view-calendar': 'tabler:calendar-month', clock: 'tabler:clock',
    stopwatch: 'tabler:stopwatch',
  },
  Editing: {
    pen: 'tabler:pencil', pencil: 'tabler:pencil', 'pencil-edit': 'tabler:edit', 'edit-box': 'tabler:edit',
    trash: 'tabler:trash', crop: 'tabler:crop', resize: 'tabler:resize', 'paint-roller': 'tabler:paint',
    theme: 'tabler:palette', 'color-type': 'tabler:palette', 'text-wrap': 'tabler:text-wrap',
    'paragraph-medium': 'tabler:align-left', save: 'tabler:device-floppy', conflict: 'tabler:arrows-diff',
  },
  Files: {
    'file-outline': 'tabler:file', 'file-outline-content': 'tabler:file-text', 'file-name': 'tabler:file-text',
    'file-configure': 'tabler:file-settings', 'file-inspect': 'tabler:file-search', 'file-markdown': 'tabler:markdown',
    note: 'tabler:note', 'message-content': 'tabler:message', 'flatten-directory': 'tabler:fold-down',
  },
  Folders: {
    folder: 'tabler:folder', 'folder-open': 'tabler:folder-open', 'folder-plus': 'tabler:folder-plus',
    'folder-search': 'tabler:folder-search', 'folder-star': 'tabler:folder-star', 'folder-configure': 'tabler:folder-cog',
    'folder-hidden': 'tabler:folder-off', 'folder-inspect': 'tabler:folder-question', 'folder-move': 'tabler:folder-share',
    'folder-archive': 'tabler:archive', 'folder-stack': 'tabler:folders', home: 'tabler:home', desktop: 'tabler:device-desktop',
    downloads: 'tabler:download', finder: 'tabler:brand-finder', 'windows-explorer': 'tabler:brand-windows',
  },
  Media: {
    play: 'tabler:player-play', pause: 'tabler:player-pause', 'play-small-filled': 'tabler:player-play-filled',
    'pause-small-filled': 'tabler:player-pause-filled', 'stop-small-filled': 'tabler:player-stop-filled',
    'skip-next': 'tabler:player-skip-forward', 'skip-previous': 'tabler:player-skip-back',
    'back-10': 'tabler:rewind-backward-10', 'forward-10': 'tabler:rewind-forward-10', 'closed-caption': 'tabler:badge-cc',
    'volume-up': 'tabler:volume', 'volume-mute': 'tabler:volume-off', speedometer: 'tabler:gauge', sliders: 'tabler:adjustments',
    'sliders-horizontal-alt': 'tabler:adjustments-horizontal', cd: 'tabler:disc', eject: 'tabler:player-eject',
    music: 'tabler:music', video: 'tabler:video', image: 'tabler:photo', framerate: 'tabler:movie', camera: 'tabler:camera',
    'camera-lens': 'tabler:circle-dot', aperture: 'tabler:aperture', exposure: 'tabler:exposure', iso: 'tabler:brightness',
    'focal-length': 'tabler:ruler-measure', steam: 'tabler:brand-steam',
  },
  'Panels and Panes': {
    'pane-columns': 'tabler:columns-2', 'panel-bottom': 'tabler:layout-bottombar',
    'panel-bottom-alt': 'tabler:layout-bottombar-expand', 'panel-left': 'tabler:layout-sidebar',
    'panel-left-alt': 'tabler:layout-sidebar-left-expand', 'panel-left-plus': 'tabler:layout-grid-add',
    'panel-right': 'tabler:layout-sidebar-right', 'panel-right-alt': 'tabler:layout-sidebar-right-expand',
    'panel-top': 'tabler:layout-navbar', 'panel-top-alt': 'tabler:layout-navbar-expand', tab: 'tabler:browser',
    workspace: 'tabler:layout', fullscreen: 'tabler:maximize', 'not-fullscreen': 'tabler:minimize',
    'fit-to-screen': 'tabler:arrows-maximize', 'unfit-to-screen': 'tabler:arrows-minimize',
  },
  Shapes: {
    square: 'tabler:square', landscape: 'tabler:rectangle', portrait: 'tabler:rectangle-vertical', cube: 'tabler:cube',
    sphere: 'tabler:world', star: 'tabler:star', 'star-filled': 'tabler:star-filled', 'star-half-filled': 'tabler:star-half-filled',
    dimensions: 'tabler:dimensions', 'item-size': 'tabler:arrows-diagonal',
  },
  'Sort and Filter': {
    sort: 'tabler:arrows-sort', 'sort-asc': 'tabler:sort-ascending', 'sort-desc': 'tabler:sort-descending',
    'view-filter': 'tabler:filter', 'filter-sort-alt': 'tabler:filter-cog', 'group-by': 'tabler:layout-list',
    'board-by': 'tabler:layout-board', search: 'tabler:search',
  },
  Tables: {
    table: 'tabler:table', 'row-alternating': 'tabler:layout-rows', 'row-border': 'tabler:border-horizontal',
    'column-border': 'tabler:border-vertical', 'compact-rows': 'tabler:baseline-density-small',
    properties: 'tabler:list-details', 'properties-plus': 'tabler:playlist-add', 'card-properties': 'tabler:id',
  },
  Views: {
    'view-grid': 'tabler:layout-grid', 'view-masonry': 'tabler:layout-collage', 'view-details': 'tabler:list',
    'view-gallery': 'tabler:slideshow', 'view-columns': 'tabler:columns-3', 'view-tree': 'tabler:list-tree',
    'view-board': 'tabler:layout-kanban', 'view-arrange': 'tabler:layout-dashboard', eye: 'tabler:eye',
    'eye-alt': 'tabler:eye-check', 'eye-off': 'tabler:eye-off',
  },
  'Places and Devices': {
    disk: 'tabler:server', usb: 'tabler:usb', network: 'tabler:network', unlink: 'tabler:unlink', link: 'tabler:link',
    git: 'tabler:brand-git', 'git-alt': 'tabler:git-branch', terminal: 'tabler:terminal-2',
  },
  'Status and Help': {
    check: 'tabler:check', close: 'tabler:x', warning: 'tabler:alert-triangle', learn: 'tabler:book',
    'graduation-cap': 'tabler:school', settings: 'tabler:settings', menu: 'tabler:menu-2', contact: 'tabler:user',
    lock: 'tabler:lock', unlocked: 'tabler:lock-open', sun: 'tabler:sun', moon: 'tabler:moon', 'sun-moon': 'tabler:sun-moon',
    'zoom-in': 'tabler:zoom-in', 'zoom-out': 'tabler:zoom-out', 'zoom-reset': 'tabler:zoom-reset',
  },
  'Pins and Tags': {
    pin: 'tabler:pin', unpin: 'tabler:pinned-off', bookmark: 'tabler:bookmark', unbookmark: 'tabler:bookmark-off',
    tag: 'tabler:tag', tags: 'tabler:tags',
  },
  'Overflow and Handles': {
    'overflow-handle': 'tabler:grip-vertical', 'overflow-horizontal': 'tabler:dots',
    'overflow-vertical': 'tabler:dots-vertical', 'plus-medium': 'tabler:plus',
  },
  Workspaces: {
    zell: 'tabler:box', 'zell-note': 'tabler:notebook', 'zell-pencil': 'tabler:pencil-cog',
    'zell-plus': 'tabler:box-multiple', 'zell-sync': 'tabler:refresh-dot',
  },
};

/** "ostrelan-colored": coloured 48×48 file and folder glyphs: name → source glyph id. */
export const COLORED_GLYPHS = {
  '3d': 'material-icon-theme:3d', application: 'material-icon-theme:exe', archive: 'vscode-icons:file-type-zip',
  backup: 'vscode-icons:file-type-bak', bash: 'vscode-icons:file-type-shell', blender: 'vscode-icons:file-type-blender',
  book: 'vscode-icons:file-type-epub', box: 'vscode-icons:file-type-package', c: 'vscode-icons:file-type-c',
  'c-plus-plus': 'vscode-icons:file-type-cpp', 'c-sharp': 'vscode-icons:file-type-csharp',
  changelog: 'vscode-icons:file-type-changelog', cmake: 'vscode-icons:file-type-cmake', css: 'vscode-icons:file-type-css',
  database: 'vscode-icons:file-type-db', disc: 'material-icon-theme:disc', disk: 'fluent-color:database-48',
  doc: 'vscode-icons:file-type-word', docker: 'vscode-icons:file-type-docker', file: 'vscode-icons:default-file',
  'file-configure': 'vscode-icons:file-type-config', folder: 'vscode-icons:default-folder',
  'folder-archive': 'material-icon-theme:folder-archive', 'folder-back': 'vscode-icons:default-folder',
  'folder-front': 'vscode-icons:default-folder-opened', font: 'vscode-icons:file-type-font',
  gdscript: 'vscode-icons:file-type-gdscript', gear: 'fluent-color:settings-48', godot: 'vscode-icons:file-type-godot',
  html: 'vscode-icons:file-type-html', illustrator: 'vscode-icons:file-type-ai', image: 'vscode-icons:file-type-image',
  ini: 'vscode-icons:file-type-ini', js: 'vscode-icons:file-type-js', json: 'vscode-icons:file-type-json',
  key: 'vscode-icons:file-type-key', lock: 'fluent-color:lock-closed-48', log: 'vscode-icons:file-type-log',
  lua: 'vscode-icons:file-type-lua', markdown: 'vscode-icons:file-type-markdown', music: 'vscode-icons:file-type-audio',
  pdf: 'vscode-icons:file-type-pdf2', photoshop: 'vscode-icons:file-type-photoshop', php: 'vscode-icons:file-type-php',
  plugin: 'fluent-color:puzzle-piece-48', powershell: 'vscode-icons:file-type-powershell',
  presentation: 'vscode-icons:file-type-powerpoint', python: 'vscode-icons:file-type-python', rss: 'vscode-icons:file-type-rss',
  ruby: 'vscode-icons:file-type-ruby', rust: 'vscode-icons:file-type-rust', sass: 'vscode-icons:file-type-sass',
  spreadsheet: 'vscode-icons:file-type-excel', svelte: 'vscode-icons:file-type-svelte', svg: 'vscode-icons:file-type-svg',
  swift: 'vscode-icons:file-type-swift', tauri: 'vscode-icons:file-type-tauri', terminal: 'material-icon-theme:console',
  ts: 'vscode-icons:file-type-typescript', txt: 'vscode-icons:file-type-text', video: 'vscode-icons:file-type-video',
  vite: 'vscode-icons:file-type-vite', vue: 'vscode-icons:file-type-vue', yaml: 'vscode-icons:file-type-yaml',
  zig: 'vscode-icons:file-type-zig',
};
