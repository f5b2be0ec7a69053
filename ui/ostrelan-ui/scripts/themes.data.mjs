// Role mapping of the built-in themes. Each theme names its palette's published colours for the
// roles of the theme tokens; gen-themes.mjs derives what a palette has no colour for.
// s: surfaces deep, sunken, base, dim, raised, overlay; b: borders muted, default, emphasis;
// t: text primary, secondary, tertiary; sem: success, warning, error, info;
// syn: keyword, string, number, comment, function, variable;
// opt: red, orange, yellow, green, cyan, blue, purple, pink, gray;
// light: the lighter orange, yellow, green, cyan, blue, purple, pink (null leaves them out).

const catppuccin = (dir, name, mode, p, preview) => ({
  dir, name, mode, author: 'Catppuccin', preview,
  s: mode === 'dark'
    ? [p.crust, p.mantle, p.base, ['mix', p.base, p.surface0, 0.3], p.surface0, p.surface1]
    : [p.crust, p.mantle, p.base, ['mix', p.base, '#ffffff', 0.4], ['mix', p.base, '#ffffff', 0.7], p.surface0],
  b: [p.surface0, p.surface1, p.surface2],
  t: [p.text, p.subtext1, mode === 'dark' ? p.overlay1 : p.overlay1],
  accent: p.blue, accent2: p.lavender,
  sem: [p.green, p.yellow, p.red, p.sapphire],
  syn: [p.mauve, p.green, p.peach, p.overlay2, p.blue, p.flamingo],
  opt: [p.red, p.peach, p.yellow, p.green, p.teal, p.blue, p.mauve, p.pink, p.overlay1],
  light: [['mix', p.peach, '#ffffff', 0.25], ['mix', p.yellow, '#ffffff', 0.25], ['mix', p.green, '#ffffff', 0.25], p.sky, p.sapphire, p.lavender, p.flamingo],
});

const latte = { rosewater: '#dc8a78', flamingo: '#dd7878', pink: '#ea76cb', mauve: '#8839ef', red: '#d20f39', maroon: '#e64553', peach: '#fe640b', yellow: '#df8e1d', green: '#40a02b', teal: '#179299', sky: '#04a5e5', sapphire: '#209fb5', blue: '#1e66f5', lavender: '#7287fd', text: '#4c4f69', subtext1: '#5c5f77', subtext0: '#6c6f85', overlay2: '#7c7f93', overlay1: '#8c8fa1', overlay0: '#9ca0b0', surface2: '#acb0be', surface1: '#bcc0cc', surface0: '#ccd0da', base: '#eff1f5', mantle: '#e6e9ef', crust: '#dce0e8' };
const frappe = { rosewater: '#f2d5cf', flamingo: '#eebebe', pink: '#f4b8e4', mauve: '#ca9ee6', red: '#e78284', maroon: '#ea999c', peach: '#ef9f76', yellow: '#e5c890', green: '#a6d189', teal: '#81c8be', sky: '#99d1db', sapphire: '#85c1dc', blue: '#8caaee', lavender: '#babbf1', text: '#c6d0f5', subtext1: '#b5bfe2', subtext0: '#a5adce', overlay2: '#949cbb', overlay1: '#838ba7', overlay0: '#737994', surface2: '#626880', surface1: '#51576d', surface0: '#414559', base: '#303446', mantle: '#292c3c', crust: '#232634' };
const macchiato = { rosewater: '#f4dbd6', flamingo: '#f0c6c6', pink: '#f5bde6', mauve: '#c6a0f6', red: '#ed8796', maroon: '#ee99a0', peach: '#f5a97f', yellow: '#eed49f', green: '#a6da95', teal: '#8bd5ca', sky: '#91d7e3', sapphire: '#7dc4e4', blue: '#8aadf4', lavender: '#b7bdf8', text: '#cad3f5', subtext1: '#b8c0e0', subtext0: '#a5adcb', overlay2: '#939ab7', overlay1: '#8087a2', overlay0: '#6e738d', surface2: '#5b6078', surface1: '#494d64', surface0: '#363a4f', base: '#24273a', mantle: '#1e2030', crust: '#181926' };
const mocha = { rosewater: '#f5e0dc', flamingo: '#f2cdcd', pink: '#f5c2e7', mauve: '#cba6f7', red: '#f38ba8', maroon: '#eba0ac', peach: '#fab387', yellow: '#f9e2af', green: '#a6e3a1', teal: '#94e2d5', sky: '#89dceb', sapphire: '#74c7ec', blue: '#89b4fa', lavender: '#b4befe', text: '#cdd6f4', subtext1: '#bac2de', subtext0: '#a6adc8', overlay2: '#9399b2', overlay1: '#7f849c', overlay0: '#6c7086', surface2: '#585b70', surface1: '#45475a', surface0: '#313244', base: '#1e1e2e', mantle: '#181825', crust: '#11111b' };

// Everforest: the same accents over three background contrasts.
const efDarkAccents = { fg: '#d3c6aa', red: '#e67e80', orange: '#e69875', yellow: '#dbbc7f', green: '#a7c080', aqua: '#83c092', blue: '#7fbbb3', purple: '#d699b6', grey0: '#7a8478', grey1: '#859289', grey2: '#9da9a0' };
const efLightAccents = { fg: '#5c6a72', red: '#f85552', orange: '#f57d26', yellow: '#dfa000', green: '#8da101', aqua: '#35a77c', blue: '#3a94c5', purple: '#df69ba', grey0: '#a6b0a0', grey1: '#939f91', grey2: '#829181' };
const everforestDark = (dir, name, bg, preview) => ({
  dir, name, mode: 'dark', author: 'sainnhe', preview,
  s: [['mix', bg.dim, '#000000', 0.2], bg.dim, bg.bg0, ['mix', bg.bg0, bg.bg1, 0.5], bg.bg1, bg.bg2],
  b: [bg.bg2, bg.bg3, bg.bg5],
  t: [efDarkAccents.fg, efDarkAccents.grey2, efDarkAccents.grey1],
  accent: efDarkAccents.green, accent2: efDarkAccents.aqua,
  sem: [efDarkAccents.green, efDarkAccents.yellow, efDarkAccents.red, efDarkAccents.blue],
  syn: [efDarkAccents.red, efDarkAccents.aqua, efDarkAccents.purple, efDarkAccents.grey1, efDarkAccents.green, efDarkAccents.blue],
  opt: [efDarkAccents.red, efDarkAccents.orange, efDarkAccents.yellow, efDarkAccents.green, efDarkAccents.aqua, efDarkAccents.blue, efDarkAccents.purple, ['mix', efDarkAccents.red, efDarkAccents.purple, 0.5], efDarkAccents.grey1],
  light: [['mix', efDarkAccents.orange, '#ffffff', 0.25], ['mix', efDarkAccents.yellow, '#ffffff', 0.25], ['mix', efDarkAccents.green, '#ffffff', 0.25], ['mix', efDarkAccents.aqua, '#ffffff', 0.25], ['mix', efDarkAccents.blue, '#ffffff', 0.25], ['mix', efDarkAccents.purple, '#ffffff', 0.25], ['mix', efDarkAccents.red, '#ffffff', 0.3]],
});
const everforestLight = (dir, name, bg, preview) => ({
  dir, name, mode: 'light', author: 'sainnhe', preview,
  s: [bg.bg4, bg.bg2, bg.bg0, bg.bg1, ['mix', bg.bg0, '#ffffff', 0.5], bg.bg3],
  b: [bg.bg3, bg.bg4, efLightAccents.grey0],
  t: [['mix', efLightAccents.fg, '#000000', 0.2], efLightAccents.fg, efLightAccents.grey2],
  accent: efLightAccents.green, accent2: efLightAccents.aqua,
  sem: [efLightAccents.green, efLightAccents.yellow, efLightAccents.red, efLightAccents.blue],
  syn: [efLightAccents.red, efLightAccents.aqua, efLightAccents.purple, efLightAccents.grey1, efLightAccents.green, efLightAccents.blue],
  opt: [efLightAccents.red, efLightAccents.orange, efLightAccents.yellow, efLightAccents.green, efLightAccents.aqua, efLightAccents.blue, efLightAccents.purple, ['mix', efLightAccents.red, efLightAccents.purple, 0.5], efLightAccents.grey2],
  light: null,
});

// Gruvbox.
const gbDark = { bg0_h: '#1d2021', bg0: '#282828', bg0_s: '#32302f', bg1: '#3c3836', bg2: '#504945', bg3: '#665c54', bg4: '#7c6f64', gray: '#928374', fg: '#ebdbb2', fg2: '#d5c4a1', fg3: '#bdae93', fg4: '#a89984', red: '#fb4934', green: '#b8bb26', yellow: '#fabd2f', blue: '#83a598', purple: '#d3869b', aqua: '#8ec07c', orange: '#fe8019' };
const gbLight = { bg0_h: '#f9f5d7', bg0: '#fbf1c7', bg0_s: '#f2e5bc', bg1: '#ebdbb2', bg2: '#d5c4a1', bg3: '#bdae93', bg4: '#a89984', gray: '#928374', fg: '#3c3836', fg2: '#504945', fg3: '#665c54', fg4: '#7c6f64', red: '#9d0006', green: '#79740e', yellow: '#b57614', blue: '#076678', purple: '#8f3f71', aqua: '#427b58', orange: '#af3a03' };
const gruvboxDark = (dir, name, base, preview) => ({
  dir, name, mode: 'dark', author: 'morhetz', preview,
  s: [['mix', base, '#000000', 0.35], ['mix', base, '#000000', 0.18], base, ['mix', base, gbDark.bg1, 0.4], gbDark.bg1, gbDark.bg2],
  b: [gbDark.bg1, gbDark.bg2, gbDark.bg3],
  t: [gbDark.fg, gbDark.fg3, gbDark.gray],
  accent: gbDark.yellow, accent2: gbDark.orange,
  sem: [gbDark.green, gbDark.yellow, gbDark.red, gbDark.blue],
  syn: [gbDark.red, gbDark.green, gbDark.purple, gbDark.gray, gbDark.aqua, gbDark.blue],
  opt: [gbDark.red, gbDark.orange, gbDark.yellow, gbDark.green, gbDark.aqua, gbDark.blue, gbDark.purple, ['mix', gbDark.purple, gbDark.red, 0.35], gbDark.gray],
  light: [['mix', gbDark.orange, '#ffffff', 0.25], ['mix', gbDark.yellow, '#ffffff', 0.3], ['mix', gbDark.green, '#ffffff', 0.3], ['mix', gbDark.aqua, '#ffffff', 0.3], ['mix', gbDark.blue, '#ffffff', 0.3], ['mix', gbDark.purple, '#ffffff', 0.3], ['mix', gbDark.purple, '#ffffff', 0.45]],
});
const gruvboxLight = (dir, name, base, preview) => ({
  dir, name, mode: 'light', author: 'morhetz', preview,
  s: [gbLight.bg1, ['mix', base, gbLight.bg1, 0.5], base, ['mix', base, '#ffffff', 0.3], ['mix', base, '#ffffff', 0.55], ['mix', gbLight.bg1, base, 0.3]],
  b: [gbLight.bg1, gbLight.bg2, gbLight.bg4],
  t: [gbLight.fg, gbLight.fg2, gbLight.fg4],
  accent: gbLight.yellow, accent2: gbLight.orange,
  sem: [gbLight.green, gbLight.yellow, gbLight.red, gbLight.blue],
  syn: [gbLight.red, gbLight.green, gbLight.purple, gbLight.gray, gbLight.aqua, gbLight.blue],
  opt: [gbLight.red, gbLight.orange, gbLight.yellow, gbLight.green, gbLight.aqua, gbLight.blue, gbLight.purple, ['mix', gbLight.purple, gbLight.red, 0.35], gbLight.gray],
  light: null,
});

// Tokyo Night.
const tokyo = { fg: '#c0caf5', fg_dark: '#a9b1d6', comment: '#565f89', dark5: '#737aa2', fg_gutter: '#3b4261', dark3: '#545c7e', terminal_black: '#414868', blue: '#7aa2f7', cyan: '#7dcfff', blue1: '#2ac3de', magenta: '#bb9af7', purple: '#9d7cd8', orange: '#ff9e64', yellow: '#e0af68', green: '#9ece6a', teal: '#1abc9c', green1: '#73daca', red: '#f7768e', red1: '#db4b4b' };
const tokyoNight = (dir, name, bg, bgDark, bgHighlight, preview) => ({
  dir, name, mode: 'dark', author: 'enkia, folke', preview,
  s: [['mix', bgDark, '#000000', 0.25], bgDark, bg, ['mix', bg, bgHighlight, 0.4], bgHighlight, tokyo.fg_gutter],
  b: [bgHighlight, tokyo.fg_gutter, tokyo.dark3],
  t: [tokyo.fg, tokyo.fg_dark, tokyo.dark5],
  accent: tokyo.blue, accent2: tokyo.cyan,
  sem: [tokyo.green, tokyo.yellow, tokyo.red, tokyo.blue1],
  syn: [tokyo.magenta, tokyo.green, tokyo.orange, tokyo.comment, tokyo.blue, tokyo.red],
  opt: [tokyo.red, tokyo.orange, tokyo.yellow, tokyo.green, tokyo.teal, tokyo.blue, tokyo.purple, tokyo.magenta, tokyo.dark5],
  light: [['mix', tokyo.orange, '#ffffff', 0.25], ['mix', tokyo.yellow, '#ffffff', 0.25], tokyo.green1, tokyo.cyan, ['mix', tokyo.blue, '#ffffff', 0.25], ['mix', tokyo.magenta, '#ffffff', 0.25], ['mix', tokyo.red, '#ffffff', 0.25]],
});
const moon = { bg: '#222436', bg_dark: '#1e2030', bg_highlight: '#2f334d', fg: '#c8d3f5', fg_dark: '#828bb8', comment: '#636da6', dark3: '#545c7e', fg_gutter: '#3b4261', blue: '#82aaff', cyan: '#86e1fc', blue1: '#65bcff', magenta: '#c099ff', purple: '#fca7ea', orange: '#ff966c', yellow: '#ffc777', green: '#c3e88d', teal: '#4fd6be', red: '#ff757f' };

const rose = { base: '#191724', surface: '#1f1d2e', overlay: '#26233a', muted: '#6e6a86', subtle: '#908caa', text: '#e0def4', love: '#eb6f92', gold: '#f6c177', rose: '#ebbcba', pine: '#31748f', foam: '#9ccfd8', iris: '#c4a7e7', hlLow: '#21202e', hlMed: '#403d52', hlHigh: '#524f67' };
const dawn = { base: '#faf4ed', surface: '#fffaf3', overlay: '#f2e9e1', muted: '#9893a5', subtle: '#797593', text: '#575279', love: '#b4637a', gold: '#ea9d34', rose: '#d7827e', pine: '#286983', foam: '#56949f', iris: '#907aa9', hlLow: '#f4ede8', hlMed: '#dfdad9', hlHigh: '#cecacd' };

const nord = ['#2e3440', '#3b4252', '#434c5e', '#4c566a', '#d8dee9', '#e5e9f0', '#eceff4', '#8fbcbb', '#88c0d0', '#81a1c1', '#5e81ac', '#bf616a', '#d08770', '#ebcb8b', '#a3be8c', '#b48ead'];

const sol = { base03: '#002b36', base02: '#073642', base01: '#586e75', base00: '#657b83', base0: '#839496', base1: '#93a1a1', base2: '#eee8d5', base3: '#fdf6e3', yellow: '#b58900', orange: '#cb4b16', red: '#dc322f', magenta: '#d33682', violet: '#6c71c4', blue: '#268bd2', cyan: '#2aa198', green: '#859900' };

const kana = { ink0: '#16161d', ink1: '#181820', ink2: '#1a1a22', ink3: '#1f1f28', ink4: '#2a2a37', ink5: '#363646', ink6: '#54546d', fujiWhite: '#dcd7ba', oldWhite: '#c8c093', fujiGray: '#727169', oniViolet: '#957fb8', crystalBlue: '#7e9cd8', springViolet1: '#938aa9', springBlue: '#7fb4ca', lightBlue: '#a3d4d5', waveAqua2: '#7aa89f', springGreen: '#98bb6c', boatYellow2: '#c0a36e', carpYellow: '#e6c384', sakuraPink: '#d27e99', waveRed: '#e46876', peachRed: '#ff5d62', surimiOrange: '#ffa066', katanaGray: '#717c7c', autumnRed: '#c34043', autumnGreen: '#76946a', roninYellow: '#ff9e3b', samuraiRed: '#e82424' };

export const themes = [
  {
    dir: 'ayu-dark', name: 'Ayu Dark', mode: 'dark', author: 'Ayu Theme', preview: ['#0d1017', '#bfbdb6', '#e6b450'],
    s: ['#05070a', '#0b0e14', '#0d1017', '#10141c', '#141821', '#1f2430'],
    b: ['#131721', '#1e232b', '#3d424d'],
    t: ['#bfbdb6', '#acb6bf', '#6c7380'],
    accent: '#e6b450', accent2: '#ffb454',
    sem: ['#7fd962', '#ffb454', '#d95757', '#59c2ff'],
    syn: ['#ff8f40', '#aad94c', '#d2a6ff', '#646b73', '#ffb454', '#39bae6'],
    opt: ['#f26d78', '#ff8f40', '#e6b450', '#7fd962', '#95e6cb', '#59c2ff', '#d2a6ff', '#f29668', '#6c7380'],
    light: ['#ffad66', '#ffd173', '#aad94c', '#95e6cb', '#73b8ff', '#dfbfff', '#f4a7b0'],
  },
  {
    dir: 'ayu-light', name: 'Ayu Light', mode: 'light', author: 'Ayu Theme', preview: ['#f8f9fa', '#5c6166', '#f29718'],
    s: ['#e7e8e9', '#eef0f1', '#f8f9fa', '#fafbfc', '#fcfcfc', '#e8e9eb'],
    b: ['#e7e8e9', '#d8d8d7', '#b4b6b8'],
    t: ['#3f4448', '#5c6166', '#787b80'],
    accent: '#f29718', accent2: '#ff9940',
    sem: ['#6cbf43', '#f2ae49', '#e65050', '#399ee6'],
    syn: ['#fa8d3e', '#86b300', '#a37acc', '#8a8c8f', '#f2ae49', '#55b4d4'],
    opt: ['#e65050', '#fa8d3e', '#f2ae49', '#86b300', '#4cbf99', '#399ee6', '#a37acc', '#f07171', '#8a9199'],
    light: ['#ffb27a', '#ffcc80', '#b8e065', '#7ff0c8', '#80c8ff', '#d4b3f0', '#f7a9a9'],
  },
  {
    dir: 'ayu-mirage', name: 'Ayu Mirage', mode: 'dark', author: 'Ayu Theme', preview: ['#1f2430', '#cccac2', '#ffcc66'],
    s: ['#151920', '#1a1f29', '#1f2430', '#232834', '#242936', '#333a48'],
    b: ['#171b24', '#2b313d', '#4a5060'],
    t: ['#cccac2', '#b8cfe6', '#8a919e'],
    accent: '#ffcc66', accent2: '#ffd173',
    sem: ['#87d96c', '#ffd173', '#ff6666', '#73d0ff'],
    syn: ['#ffad66', '#d5ff80', '#dfbfff', '#6e7c8f', '#ffd173', '#5ccfe6'],
    opt: ['#f27983', '#ffad66', '#ffcc66', '#87d96c', '#95e6cb', '#73d0ff', '#dfbfff', '#f29e74', '#8a919e'],
    light: ['#ffc899', '#ffe0a3', '#d5ff80', '#b8f0dc', '#a3deff', '#ecd9ff', '#f7b3b9'],
  },
  catppuccin('catppuccin-frappe', 'Catppuccin Frappé', 'dark', frappe, ['#303446', '#c6d0f5', '#8caaee']),
  catppuccin('catppuccin-latte', 'Catppuccin Latte', 'light', latte, ['#eff1f5', '#4c4f69', '#1e66f5']),
  catppuccin('catppuccin-macchiato', 'Catppuccin Macchiato', 'dark', macchiato, ['#24273a', '#cad3f5', '#8aadf4']),
  catppuccin('catppuccin-mocha', 'Catppuccin Mocha', 'dark', mocha, ['#1e1e2e', '#cdd6f4', '#89b4fa']),
  {
    dir: 'default-dark', name: 'Default Dark', mode: 'dark', author: 'Korvel', preview: ['#171717', '#f5f5f5', '#3b82f6'],
    exact: {
      '--surface-deep': '#0e0e0e', '--surface-sunken': '#171717', '--surface-base': '#1c1c1c', '--surface-dim': '#1f1f1f',
      '--surface-raised': '#262626', '--surface-overlay': '#404040', '--border-muted': '#262626', '--border-default': '#353535',
      '--border-emphasis': '#525252', '--text-primary': '#f5f5fa', '--text-secondary': '#bfbfc9', '--text-tertiary': '#7d7d86',
      '--text-on-accent': '#fcfcfc', '--accent-primary': '#3b82f6', '--accent-primary-hover': '#2563eb',
      '--accent-primary-active': '#1d4ed8', '--accent-secondary': '#60a5fa', '--semantic-success': '#22c55e',
      '--semantic-warning': '#f59e0b', '--semantic-error': '#ef4444', '--semantic-info': '#3b82f6', '--selection-bg': '#3b82f6',
      '--selection-text': '#fff', '--focus-ring': '#3b82f6', '--syntax-keyword': '#c084fc', '--syntax-string': '#4ade80',
      '--syntax-number': '#f472b6', '--syntax-comment': '#737373', '--syntax-function': '#60a5fa', '--syntax-variable': '#fb923c',
      '--option-red': '#ef4444', '--option-orange': '#f97316', '--option-yellow': '#eab308', '--option-green': '#22c55e',
      '--option-cyan': '#06b6d4', '--option-blue': '#3b82f6', '--option-purple': '#8b5cf6', '--option-pink': '#ec4899',
      '--option-gray': '#959595', '--option-orange-light': '#fb923c', '--option-yellow-light': '#eac145',
      '--option-green-light': '#4ade80', '--option-cyan-light': '#67e8f9', '--option-blue-light': '#60a5fa',
      '--option-purple-light': '#a78bfa', '--option-pink-light': '#f472b6', '--shadow-panel': '0 0 20px 0px #0003',
    },
  },
  {
    dir: 'default-darker', name: 'Default Darker', mode: 'dark', author: 'Korvel', preview: ['#09090b', '#f5f5f5', '#3080ff'],
    s: ['#000000', '#09090b', '#0f0f11', '#121214', '#18181b', '#2e2e33'],
    b: ['#1c1c1f', '#27272a', '#3f3f46'],
    t: ['#f5f5f5', '#c4c4cc', '#80808a'],
    accent: '#3080ff', hover: '#1f6feb', active: '#1a5fd0', accent2: '#60a5fa', onAccent: '#fcfcfc',
    sem: ['#22c55e', '#f59e0b', '#ef4444', '#3080ff'],
    syn: ['#c084fc', '#4ade80', '#f472b6', '#71717a', '#60a5fa', '#fb923c'],
    opt: ['#ef4444', '#f97316', '#eab308', '#22c55e', '#06b6d4', '#3b82f6', '#8b5cf6', '#ec4899', '#8e8e96'],
    light: ['#fb923c', '#eac145', '#4ade80', '#67e8f9', '#60a5fa', '#a78bfa', '#f472b6'],
    selText: '#ffffff',
    shadow: '0 0 20px 0px #0006',
  },
  {
    dir: 'default-light', name: 'Default Light', mode: 'light', author: 'Korvel', preview: ['#fafafa', '#171717', '#2563eb'],
    exact: {
      '--surface-deep': '#e6e6e6', '--surface-sunken': '#ededed', '--surface-base': '#fafafa', '--surface-dim': '#fdfdfd',
      '--surface-raised': '#fff', '--surface-overlay': '#e8e8e8', '--border-muted': '#dbdbdb', '--border-default': '#cacaca',
      '--border-emphasis': '#9a9a9a', '--text-primary': '#171717', '--text-secondary': '#525252', '--text-tertiary': '#737373',
      '--text-on-accent': '#fafafa', '--accent-primary': '#2563eb', '--accent-primary-hover': '#1d4ed8',
      '--accent-primary-active': '#1e40af', '--accent-secondary': '#3b82f6', '--semantic-success': '#16a34a',
      '--semantic-warning': '#d97706', '--semantic-error': '#dc2626', '--semantic-info': '#2563eb', '--selection-bg': '#2563eb',
      '--selection-text': '#fff', '--focus-ring': '#2563eb', '--syntax-keyword': '#9333ea', '--syntax-string': '#16a34a',
      '--syntax-number': '#db2777', '--syntax-comment': '#737373', '--syntax-function': '#2563eb', '--syntax-variable': '#ea580c',
      '--option-red': '#dc2626', '--option-orange': '#ea580c', '--option-yellow': '#ca8a04', '--option-green': '#16a34a',
      '--option-cyan': '#0891b2', '--option-blue': '#2563eb', '--option-purple': '#7c3aed', '--option-pink': '#db2777',
      '--option-gray': '#525252', '--option-orange-light': '#fb923c', '--option-yellow-light': '#eac145',
      '--option-green-light': '#4ade80', '--option-cyan-light': '#67e8f9', '--option-blue-light': '#60a5fa',
      '--option-purple-light': '#a78bfa', '--option-pink-light': '#f472b6',
    },
  },
  {
    dir: 'dracula', name: 'Dracula', mode: 'dark', author: 'Dracula Theme', preview: ['#282a36', '#f8f8f2', '#bd93f9'],
    s: ['#191a21', '#21222c', '#282a36', '#2d2f3d', '#343746', '#44475a'],
    b: ['#343746', '#44475a', '#6272a4'],
    t: ['#f8f8f2', '#d6d6d0', '#8f9bc4'],
    accent: '#bd93f9', accent2: '#ff79c6',
    sem: ['#50fa7b', '#f1fa8c', '#ff5555', '#8be9fd'],
    syn: ['#ff79c6', '#f1fa8c', '#bd93f9', '#6272a4', '#50fa7b', '#ffb86c'],
    opt: ['#ff5555', '#ffb86c', '#f1fa8c', '#50fa7b', '#8be9fd', '#6f8fd8', '#bd93f9', '#ff79c6', '#8f9bc4'],
    light: ['#ffcb94', '#f6fbb3', '#7ffb9c', '#a8eefd', '#9bb1e5', '#d1b3fb', '#ff9bd4'],
  },
  everforestDark('everforest-dark', 'Everforest Dark', { dim: '#232a2e', bg0: '#2d353b', bg1: '#343f44', bg2: '#3d484d', bg3: '#475258', bg5: '#56635f' }, ['#2d353b', '#d3c6aa', '#a7c080']),
  everforestDark('everforest-dark-hard', 'Everforest Dark (hard)', { dim: '#1e2326', bg0: '#272e33', bg1: '#2e383c', bg2: '#374145', bg3: '#414b50', bg5: '#4f5b58' }, ['#272e33', '#d3c6aa', '#a7c080']),
  everforestDark('everforest-dark-soft', 'Everforest Dark (soft)', { dim: '#293136', bg0: '#333c43', bg1: '#3a464c', bg2: '#434f55', bg3: '#4d5960', bg5: '#5d6b66' }, ['#333c43', '#d3c6aa', '#a7c080']),
  everforestLight('everforest-light', 'Everforest Light', { bg0: '#fdf6e3', bg1: '#f4f0d9', bg2: '#efebd4', bg3: '#e6e2cc', bg4: '#e0dcc7' }, ['#fdf6e3', '#5c6a72', '#8da101']),
  everforestLight('everforest-light-hard', 'Everforest Light (hard)', { bg0: '#fffbef', bg1: '#f8f5e4', bg2: '#f2efdf', bg3: '#edeada', bg4: '#e8e5d5' }, ['#fffbef', '#5c6a72', '#8da101']),
  everforestLight('everforest-light-soft', 'Everforest Light (soft)', { bg0: '#f3ead3', bg1: '#eae4ca', bg2: '#e5dfc5', bg3: '#ddd8be', bg4: '#d8d3ba' }, ['#f3ead3', '#5c6a72', '#8da101']),
  gruvboxDark('gruvbox-dark', 'Gruvbox Dark', gbDark.bg0, ['#282828', '#ebdbb2', '#fabd2f']),
  gruvboxDark('gruvbox-dark-hard', 'Gruvbox Dark (hard)', gbDark.bg0_h, ['#1d2021', '#ebdbb2', '#fabd2f']),
  gruvboxDark('gruvbox-dark-soft', 'Gruvbox Dark (soft)', gbDark.bg0_s, ['#32302f', '#ebdbb2', '#fabd2f']),
  gruvboxLight('gruvbox-light', 'Gruvbox Light', gbLight.bg0, ['#fbf1c7', '#3c3836', '#b57614']),
  gruvboxLight('gruvbox-light-hard', 'Gruvbox Light (hard)', gbLight.bg0_h, ['#f9f5d7', '#3c3836', '#b57614']),
  gruvboxLight('gruvbox-light-soft', 'Gruvbox Light (soft)', gbLight.bg0_s, ['#f2e5bc', '#3c3836', '#b57614']),
  {
    dir: 'kanagawa', name: 'Kanagawa', mode: 'dark', author: 'rebelot', preview: ['#1f1f28', '#dcd7ba', '#7e9cd8'],
    s: [kana.ink0, kana.ink2, kana.ink3, ['mix', kana.ink3, kana.ink4, 0.4], kana.ink4, kana.ink5],
    b: [kana.ink4, kana.ink5, kana.ink6],
    t: [kana.fujiWhite, kana.oldWhite, ['mix', kana.fujiGray, kana.fujiWhite, 0.2]],
    accent: kana.crystalBlue, accent2: kana.springBlue,
    sem: [kana.springGreen, kana.roninYellow, kana.peachRed, kana.springBlue],
    syn: [kana.oniViolet, kana.springGreen, kana.sakuraPink, kana.fujiGray, kana.crystalBlue, kana.carpYellow],
    opt: [kana.waveRed, kana.surimiOrange, kana.carpYellow, kana.springGreen, kana.waveAqua2, kana.crystalBlue, kana.oniViolet, kana.sakuraPink, kana.katanaGray],
    light: [['mix', kana.surimiOrange, '#ffffff', 0.25], ['mix', kana.carpYellow, '#ffffff', 0.25], ['mix', kana.springGreen, '#ffffff', 0.25], kana.lightBlue, kana.springBlue, kana.springViolet1, ['mix', kana.sakuraPink, '#ffffff', 0.25]],
  },
  {
    dir: 'night-owl', name: 'Night Owl', mode: 'dark', author: 'Sarah Drasner', preview: ['#011627', '#d6deeb', '#7fdbca'],
    s: ['#010e1a', '#01111d', '#011627', '#031a2e', '#0b2942', '#1d3b53'],
    b: ['#0b2942', '#122d42', '#5f7e97'],
    t: ['#d6deeb', '#a9b8cc', '#7e94a8'],
    accent: '#7fdbca', accent2: '#82aaff',
    sem: ['#22da6e', '#ffcb8b', '#ef5350', '#82aaff'],
    syn: ['#c792ea', '#ecc48d', '#f78c6c', '#637777', '#82aaff', '#addb67'],
    opt: ['#ef5350', '#f78c6c', '#ffcb8b', '#addb67', '#7fdbca', '#82aaff', '#c792ea', '#ff5874', '#7e94a8'],
    light: ['#f9a88f', '#ffdcb0', '#c5e695', '#a9e8dc', '#a8c5ff', '#d9b5f0', '#ff8aa0'],
  },
  {
    dir: 'nord-dark', name: 'Nord Dark', mode: 'dark', author: 'Arctic Ice Studio', preview: ['#2e3440', '#d8dee9', '#88c0d0'],
    s: [['mix', nord[0], '#000000', 0.3], ['mix', nord[0], '#000000', 0.15], nord[0], ['mix', nord[0], nord[1], 0.5], nord[1], nord[2]],
    b: [nord[1], nord[2], nord[3]],
    t: [nord[6], nord[4], ['mix', nord[3], nord[4], 0.45]],
    accent: nord[8], accent2: nord[9],
    sem: [nord[14], nord[13], nord[11], nord[9]],
    syn: [nord[9], nord[14], nord[15], ['mix', nord[3], nord[4], 0.3], nord[8], nord[7]],
    opt: [nord[11], nord[12], nord[13], nord[14], nord[7], nord[9], nord[15], ['mix', nord[15], nord[11], 0.4], ['mix', nord[3], nord[4], 0.45]],
    light: [['mix', nord[12], '#ffffff', 0.25], ['mix', nord[13], '#ffffff', 0.25], ['mix', nord[14], '#ffffff', 0.25], ['mix', nord[7], '#ffffff', 0.25], nord[8], ['mix', nord[15], '#ffffff', 0.25], ['mix', nord[15], nord[11], 0.2]],
  },
  {
    dir: 'nord-light', name: 'Nord Light', mode: 'light', author: 'Arctic Ice Studio', preview: ['#e5e9f0', '#2e3440', '#5e81ac'],
    s: [['mix', nord[4], nord[3], 0.1], nord[4], nord[5], ['mix', nord[5], nord[6], 0.5], nord[6], ['mix', nord[4], nord[5], 0.3]],
    b: [nord[4], ['mix', nord[4], nord[3], 0.25], ['mix', nord[4], nord[3], 0.6]],
    t: [nord[0], nord[2], ['mix', nord[3], nord[4], 0.15]],
    accent: nord[10], accent2: nord[9],
    sem: [['mix', nord[14], '#000000', 0.25], ['mix', nord[13], '#000000', 0.3], nord[11], nord[10]],
    syn: [nord[10], ['mix', nord[14], '#000000', 0.3], nord[15], ['mix', nord[3], nord[4], 0.2], ['mix', nord[8], '#000000', 0.3], nord[12]],
    opt: [nord[11], nord[12], ['mix', nord[13], '#000000', 0.2], ['mix', nord[14], '#000000', 0.15], ['mix', nord[7], '#000000', 0.15], nord[10], nord[15], ['mix', nord[15], nord[11], 0.4], nord[3]],
    light: [['mix', nord[12], '#ffffff', 0.2], nord[13], nord[14], nord[7], nord[8], ['mix', nord[15], '#ffffff', 0.2], ['mix', nord[15], nord[11], 0.2]],
  },
  {
    dir: 'one-dark', name: 'One Dark', mode: 'dark', author: 'Atom', preview: ['#282c34', '#abb2bf', '#61afef'],
    s: ['#1b1f24', '#21252b', '#282c34', '#2c313a', '#31363f', '#3e4451'],
    b: ['#2c313a', '#3e4451', '#4b5263'],
    t: ['#c8ccd4', '#abb2bf', '#7f848e'],
    accent: '#61afef', accent2: '#56b6c2',
    sem: ['#98c379', '#e5c07b', '#e06c75', '#61afef'],
    syn: ['#c678dd', '#98c379', '#d19a66', '#5c6370', '#61afef', '#e06c75'],
    opt: ['#e06c75', '#d19a66', '#e5c07b', '#98c379', '#56b6c2', '#61afef', '#c678dd', '#e88ebf', '#7f848e'],
    light: ['#ddb18a', '#ecd2a0', '#b3d39c', '#82c9d1', '#8ec4f3', '#d79ce6', '#efb0d3'],
  },
  {
    dir: 'one-light', name: 'One Light', mode: 'light', author: 'Atom', preview: ['#fafafa', '#383a42', '#4078f2'],
    s: ['#e5e5e6', '#eaeaeb', '#fafafa', '#fcfcfc', '#ffffff', '#e5e5e6'],
    b: ['#e5e5e6', '#d4d4d6', '#a0a1a7'],
    t: ['#383a42', '#4f525e', '#696c77'],
    accent: '#4078f2', accent2: '#0184bc',
    sem: ['#50a14f', '#c18401', '#e45649', '#4078f2'],
    syn: ['#a626a4', '#50a14f', '#986801', '#a0a1a7', '#4078f2', '#e45649'],
    opt: ['#e45649', '#c76a1e', '#c18401', '#50a14f', '#0184bc', '#4078f2', '#a626a4', '#d7509d', '#696c77'],
    light: ['#e5a06a', '#deb354', '#86c785', '#4fb7e0', '#7fa3f5', '#c96fc8', '#e68ebf'],
  },
  {
    dir: 'rose-pine-dark', name: 'Rosé Pine', mode: 'dark', author: 'Rosé Pine', preview: ['#191724', '#e0def4', '#ebbcba'],
    s: [['mix', rose.base, '#000000', 0.3], ['mix', rose.base, '#000000', 0.15], rose.base, rose.surface, rose.overlay, rose.hlMed],
    b: [rose.hlLow, rose.hlMed, rose.hlHigh],
    t: [rose.text, rose.subtle, ['mix', rose.muted, rose.subtle, 0.3]],
    accent: rose.rose, accent2: rose.iris,
    sem: [rose.foam, rose.gold, rose.love, rose.pine],
    syn: [rose.pine, rose.gold, rose.iris, rose.muted, rose.rose, rose.foam],
    opt: [rose.love, ['mix', rose.love, rose.gold, 0.5], rose.gold, ['mix', rose.foam, rose.pine, 0.4], rose.foam, ['mix', rose.pine, rose.foam, 0.35], rose.iris, ['mix', rose.love, rose.rose, 0.5], rose.muted],
    light: [['mix', rose.gold, rose.love, 0.3], ['mix', rose.gold, '#ffffff', 0.25], ['mix', rose.foam, '#ffffff', 0.15], ['mix', rose.foam, '#ffffff', 0.3], rose.foam, ['mix', rose.iris, '#ffffff', 0.25], rose.rose],
  },
  {
    dir: 'rose-pine-light', name: 'Rosé Pine Dawn', mode: 'light', author: 'Rosé Pine', preview: ['#faf4ed', '#575279', '#d7827e'],
    s: [dawn.hlMed, dawn.overlay, dawn.base, ['mix', dawn.base, dawn.surface, 0.5], dawn.surface, ['mix', dawn.overlay, dawn.hlLow, 0.4]],
    b: [dawn.hlLow, dawn.hlMed, dawn.hlHigh],
    t: [['mix', dawn.text, '#000000', 0.1], dawn.subtle, dawn.muted],
    accent: dawn.rose, accent2: dawn.iris,
    sem: [dawn.pine, dawn.gold, dawn.love, dawn.foam],
    syn: [dawn.pine, dawn.gold, dawn.iris, dawn.muted, dawn.rose, dawn.foam],
    opt: [dawn.love, ['mix', dawn.love, dawn.gold, 0.5], dawn.gold, ['mix', dawn.foam, dawn.pine, 0.4], dawn.foam, dawn.pine, dawn.iris, ['mix', dawn.love, dawn.rose, 0.5], dawn.muted],
    light: null,
  },
  {
    dir: 'solarized-dark', name: 'Solarized Dark', mode: 'dark', author: 'Ethan Schoonover', preview: ['#002b36', '#839496', '#268bd2'],
    s: [['mix', sol.base03, '#000000', 0.35], ['mix', sol.base03, '#000000', 0.18], sol.base03, ['mix', sol.base03, sol.base02, 0.35], ['mix', sol.base03, sol.base02, 0.65], sol.base02],
    b: [sol.base02, ['mix', sol.base02, sol.base01, 0.35], sol.base01],
    t: [sol.base1, sol.base0, ['mix', sol.base01, sol.base0, 0.35]],
    accent: sol.blue, accent2: sol.cyan,
    sem: [sol.green, sol.yellow, sol.red, sol.blue],
    syn: [sol.green, sol.cyan, sol.magenta, sol.base01, sol.blue, sol.yellow],
    opt: [sol.red, sol.orange, sol.yellow, sol.green, sol.cyan, sol.blue, sol.violet, sol.magenta, sol.base01],
    light: [['mix', sol.orange, '#ffffff', 0.3], ['mix', sol.yellow, '#ffffff', 0.3], ['mix', sol.green, '#ffffff', 0.3], ['mix', sol.cyan, '#ffffff', 0.3], ['mix', sol.blue, '#ffffff', 0.3], ['mix', sol.violet, '#ffffff', 0.3], ['mix', sol.magenta, '#ffffff', 0.3]],
  },
  {
    dir: 'solarized-light', name: 'Solarized Light', mode: 'light', author: 'Ethan Schoonover', preview: ['#fdf6e3', '#657b83', '#268bd2'],
    s: [['mix', sol.base2, sol.base3, 0.25], ['mix', sol.base2, sol.base3, 0.55], sol.base3, ['mix', sol.base3, '#ffffff', 0.3], ['mix', sol.base3, '#ffffff', 0.6], ['mix', sol.base2, sol.base3, 0.3]],
    b: [sol.base2, ['mix', sol.base2, sol.base1, 0.3], sol.base1],
    t: [sol.base01, sol.base00, ['mix', sol.base1, sol.base00, 0.3]],
    accent: sol.blue, accent2: sol.cyan,
    sem: [sol.green, sol.yellow, sol.red, sol.blue],
    syn: [sol.green, sol.cyan, sol.magenta, sol.base1, sol.blue, sol.yellow],
    opt: [sol.red, sol.orange, sol.yellow, sol.green, sol.cyan, sol.blue, sol.violet, sol.magenta, sol.base1],
    light: [['mix', sol.orange, '#ffffff', 0.3], ['mix', sol.yellow, '#ffffff', 0.3], ['mix', sol.green, '#ffffff', 0.3], ['mix', sol.cyan, '#ffffff', 0.3], ['mix', sol.blue, '#ffffff', 0.3], ['mix', sol.violet, '#ffffff', 0.3], ['mix', sol.magenta, '#ffffff', 0.3]],
  },
  tokyoNight('tokyo-night', 'Tokyo Night', '#1a1b26', '#16161e', '#292e42', ['#1a1b26', '#c0caf5', '#7aa2f7']),
  {
    dir: 'tokyo-night-light', name: 'Tokyo Night Light', mode: 'light', author: 'enkia', preview: ['#d5d6db', '#343b58', '#2e7de9'],
    s: ['#c4c5cb', '#cbccd1', '#d5d6db', '#dadbe0', '#e1e2e7', '#c9cad0'],
    b: ['#c4c5cb', '#b6b7be', '#9699a3'],
    t: ['#343b58', '#40434f', '#5a5d6b'],
    accent: '#2e7de9', accent2: '#34548a',
    sem: ['#485e30', '#8f5e15', '#8c4351', '#34548a'],
    syn: ['#5a4a78', '#485e30', '#965027', '#6f7281', '#34548a', '#8c4351'],
    opt: ['#8c4351', '#965027', '#8f5e15', '#485e30', '#0f4b6e', '#34548a', '#5a4a78', '#9c4d7a', '#6f7281'],
    light: ['#c28559', '#c2964f', '#7a9a5a', '#3f89b3', '#6a8cc4', '#8b79b0', '#c47fa8'],
  },
  tokyoNight('tokyo-night-moon', 'Tokyo Night Moon', moon.bg, moon.bg_dark, moon.bg_highlight, ['#222436', '#c8d3f5', '#82aaff']),
  tokyoNight('tokyo-night-storm', 'Tokyo Night Storm', '#24283b', '#1f2335', '#292e42', ['#24283b', '#c0caf5', '#7aa2f7']),
];

// Tokyo Night Moon has its own accents.
const moonTheme = themes.find((t) => t.dir === 'tokyo-night-moon');
Object.assign(moonTheme, {
  s: [['mix', moon.bg_dark, '#000000', 0.25], moon.bg_dark, moon.bg, ['mix', moon.bg, moon.bg_highlight, 0.4], moon.bg_highlight, moon.fg_gutter],
  b: [moon.bg_highlight, moon.fg_gutter, moon.dark3],
  t: [moon.fg, ['mix', moon.fg_dark, moon.fg, 0.35], ['mix', moon.comment, moon.fg, 0.15]],
  accent: moon.blue, accent2: moon.cyan,
  sem: [moon.green, moon.yellow, moon.red, moon.blue1],
  syn: [moon.magenta, moon.green, moon.orange, moon.comment, moon.blue, moon.red],
  opt: [moon.red, moon.orange, moon.yellow, moon.green, moon.teal, moon.blue, moon.magenta, moon.purple, ['mix', moon.comment, moon.fg, 0.15]],
  light: [['mix', moon.orange, '#ffffff', 0.25], ['mix', moon.yellow, '#ffffff', 0.25], ['mix', moon.green, '#ffffff', 0.25], moon.cyan, ['mix', moon.blue, '#ffffff', 0.25], ['mix', moon.magenta, '#ffffff', 0.25], ['mix', moon.purple, '#ffffff', 0.2]],
});
