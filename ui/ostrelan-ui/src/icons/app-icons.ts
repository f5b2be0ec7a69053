/**
 * The interface's icon tables and the loading of its icon collections. Loading this module registers
 * the kit's two collections and the always-needed public sets; the other public sets follow through
 * `loadDeferredIconCollections`. Public sets are registered as build-time subsets of the glyphs the
 * sources name; any other glyph of them is loaded on demand by the registry, never from the network.
 */
import mdi from 'virtual:ostrelan-icons/subset/mdi';
import carbon from 'virtual:ostrelan-icons/subset/carbon';
import iconoir from 'virtual:ostrelan-icons/subset/iconoir';
import svgSpinners from 'virtual:ostrelan-icons/subset/svg-spinners';
import lineMd from 'virtual:ostrelan-icons/subset/line-md';
import { registerOstrelanIcons, ostrelanColoredCollection, ostrelanMonoCollection } from './kit';
import { addCollection, loadIcons, loadWholeCollection, setLaterCollections } from './registry.svelte';
import type { IconCollection } from './types';

registerOstrelanIcons();
for (const subset of [mdi, carbon, iconoir, svgSpinners, lineMd]) addCollection(subset);

/** The public sets registered later, in registration order. */
export const DEFERRED_ICON_COLLECTIONS = [
  'tabler', 'material-symbols', 'solar', 'fa', 'fluent', 'fluent-color', 'material-icon-theme', 'catppuccin',
  'vscode-icons', 'twemoji', 'circle-flags', 'simple-icons',
] as const;

/** The collections the icon picker offers, in this order. */
export const PICKER_ICON_COLLECTIONS = [
  'ostrelan-mono', 'ostrelan-colored', 'twemoji', 'material-symbols', 'circle-flags', 'carbon', 'tabler', 'solar',
  'material-icon-theme', 'catppuccin',
] as const;

const deferredSubsets: Record<(typeof DEFERRED_ICON_COLLECTIONS)[number], () => Promise<{ default: IconCollection }>> = {
  tabler: () => import('virtual:ostrelan-icons/subset/tabler'),
  'material-symbols': () => import('virtual:ostrelan-icons/subset/material-symbols'),
  solar: () => import('virtual:ostrelan-icons/subset/solar'),
  fa: () => import('virtual:ostrelan-icons/subset/fa'),
  fluent: () => import('virtual:ostrelan-icons/subset/fluent'),
  'fluent-color': () => import('virtual:ostrelan-icons/subset/fluent-color'),
  'material-icon-theme': () => import('virtual:ostrelan-icons/subset/material-icon-theme'),
  catppuccin: () => import('virtual:ostrelan-icons/subset/catppuccin'),
  'vscode-icons': () => import('virtual:ostrelan-icons/subset/vscode-icons'),
  'simple-icons': () => import('virtual:ostrelan-icons/subset/simple-icons'),
  twemoji: () => import('virtual:ostrelan-icons/subset/twemoji'),
  'circle-flags': () => import('virtual:ostrelan-icons/subset/circle-flags'),
};

let deferredStarted = false;
let deferredLoad: Promise<void> | null = null;
let deferredIn = false;

/** The later collections, read in parallel and registered in order (once). */
function deferredCollections(): Promise<void> {
  deferredLoad ??= Promise.all(
    DEFERRED_ICON_COLLECTIONS.map((prefix) =>
      deferredSubsets[prefix]().then(
        (m) => m.default,
        (err) => {
          console.warn(`[icons] could not load the ${prefix} icons:`, err);
          return undefined;
        },
      ),
    ),
  ).then((loaded) => {
    for (const collection of loaded) if (collection) addCollection(collection);
    deferredIn = true;
  });
  return deferredLoad;
}

// A glyph of a later set asked for before that set is in (a plugin's icons, a file-type icon in the
// first rows) waits for the set's subset instead of reading the chunk file that also holds it.
const deferredPrefixes: ReadonlySet<string> = new Set(DEFERRED_ICON_COLLECTIONS);
setLaterCollections((prefix) => (!deferredIn && deferredPrefixes.has(prefix) ? deferredCollections() : undefined));

/** Loads the later collections in parallel and registers them in order; runs once. */
export async function loadDeferredIconCollections(): Promise<void> {
  if (deferredStarted) return;
  deferredStarted = true;
  await deferredCollections();
}

/** The collections the icon picker offers, each with all of its glyphs. */
export async function getIconCollections(): Promise<IconCollection[]> {
  void loadDeferredIconCollections();
  const out: IconCollection[] = [];
  for (const prefix of PICKER_ICON_COLLECTIONS) {
    let data: IconCollection | undefined;
    if (prefix === 'ostrelan-mono') data = ostrelanMonoCollection;
    else if (prefix === 'ostrelan-colored') data = ostrelanColoredCollection;
    else data = await loadWholeCollection(prefix);
    if (data) out.push(data);
  }
  return out;
}

const requestedIcons = new Set<string>();

/** Requests every icon of the two tables so that chrome icons are ready before first use. */
export function preloadAllIcons(): Promise<void> {
  const ids = [...Object.values(SystemIcons), ...Object.values(PropertyIcons)];
  for (const id of ids) requestedIcons.add(id);
  return loadIcons(ids);
}

/** Requests a plugin's icons, only those not requested before. */
export function preloadPluginIcons(ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return Promise.resolve();
  const fresh = ids.filter((id) => !requestedIcons.has(id));
  for (const id of fresh) requestedIcons.add(id);
  if (fresh.length === 0) return Promise.resolve();
  return loadIcons(fresh);
}

/** The icon id of a file, from its name or full path. */
export function fileIcon(nameOrPath: string): string {
  const lower = nameOrPath.toLowerCase();
  const base = lower.slice(Math.max(lower.lastIndexOf('/'), lower.lastIndexOf('\\')) + 1);
  const dot = base.lastIndexOf('.');
  const ext = dot >= 0 ? base.slice(dot + 1) : '';
  if (Object.prototype.hasOwnProperty.call(specialFileIcons, base)) return specialFileIcons[base];
  if (ext && Object.prototype.hasOwnProperty.call(extensionIcons, ext)) return extensionIcons[ext];
  return 'ostrelan-colored:file';
}

export function getFolderIcon(open = false): string {
  return open ? SystemIcons.folderOpen : 'ostrelan-colored:folder';
}


export const SystemIcons = Object.freeze({
  // Layout
  splitVertical: 'ostrelan-mono:pane-columns',
  // Explorer view modes and view options
  viewMode: 'ostrelan-mono:view-grid',
  viewThumbnails: 'ostrelan-mono:view-grid',
  viewMasonry: 'ostrelan-mono:view-masonry',
  viewDetails: 'ostrelan-mono:view-details',
  viewGallery: 'ostrelan-mono:view-gallery',
  viewColumn: 'ostrelan-mono:view-columns',
  viewTree: 'ostrelan-mono:view-tree',
  viewBoards: 'ostrelan-mono:view-board',
  viewCalendar: 'ostrelan-mono:calendar',
  viewDetailsAlternating: 'ostrelan-mono:row-alternating',
  viewDetailsColumnBorders: 'ostrelan-mono:column-border',
  viewDetailsRowBorders: 'ostrelan-mono:row-border',
  groupBy: 'ostrelan-mono:group-by',
  boardBy: 'ostrelan-mono:board-by',
  cardPreview: 'ostrelan-mono:panel-bottom-alt',
  propertiesOnHover: 'ostrelan-mono:card-properties',
  thumbnailOrientation: 'ostrelan-mono:landscape',
  // Standard places, drives and cloud locations
  home: 'ostrelan-mono:home',
  desktop: 'ostrelan-mono:desktop',
  documents: 'ostrelan-mono:file-outline',
  downloads: 'ostrelan-mono:downloads',
  pictures: 'ostrelan-mono:image',
  videos: 'ostrelan-mono:video',
  music: 'ostrelan-mono:music',
  steam: 'ostrelan-mono:steam',
  drive: 'ostrelan-mono:disk',
  connectToServer: 'ostrelan-mono:network',
  networkDisconnect: 'ostrelan-mono:unlink',
  usb: 'ostrelan-mono:usb',
  cloud: 'ostrelan-mono:cloud',
  icloudDrive: 'ostrelan-mono:icloud',
  oneDrive: 'ostrelan-mono:onedrive',
  googleDrive: 'ostrelan-mono:google-drive',
  dropbox: 'ostrelan-mono:dropbox',
  protonDrive: 'ostrelan-mono:proton-drive',
  // Folders and files
  folder: 'ostrelan-mono:folder',
  folderOutline: 'ostrelan-mono:folder',
  folderInspect: 'ostrelan-mono:folder-inspect',
  folderHidden: 'ostrelan-mono:folder-hidden',
  folderOpen: 'ostrelan-mono:folder-open',
  folderAdd: 'ostrelan-mono:folder-plus',
  folderUtilities: 'ostrelan-mono:folder-configure',
  folderStar: 'ostrelan-mono:folder-star',
  finder: 'ostrelan-mono:finder',
  windowsExplorer: 'ostrelan-mono:windows-explorer',
  file: 'ostrelan-mono:file-outline',
  fileContent: 'ostrelan-mono:file-outline-content',
  fileName: 'ostrelan-mono:file-name',
  fileInspect: 'ostrelan-mono:file-inspect',
  fileCog: 'ostrelan-mono:file-configure',
  // Navigation and history
  navBack: 'ostrelan-mono:arrow-left',
  navForward: 'ostrelan-mono:arrow-right',
  navUp: 'ostrelan-mono:chevron-up',
  navDown: 'ostrelan-mono:chevron-down',
  back: 'ostrelan-mono:chevron-left',
  up: 'ostrelan-mono:chevron-up',
  history: 'ostrelan-mono:history',
  navigator: 'ostrelan-mono:folder-stack',
  arrowRight: 'ostrelan-mono:chevron-right',
  // Clipboard and file actions
  copy: 'ostrelan-mono:copy',
  saveCopy: 'ostrelan-mono:save-copy',
  copySymlink: 'ostrelan-mono:link',
  copyPath: 'ostrelan-mono:copy-path',
  paste: 'ostrelan-mono:paste',
  cut: 'ostrelan-mono:cut',
  selectAll: 'ostrelan-mono:select-all',
  delete: 'ostrelan-mono:trash',
  rename: 'ostrelan-mono:pencil-edit',
  edit: 'ostrelan-mono:pencil',
  editBox: 'ostrelan-mono:edit-box',
  openExternal: 'ostrelan-mono:open-external',
  launch: 'ostrelan-mono:open-external',
  save: 'ostrelan-mono:save',
  conflict: 'ostrelan-mono:conflict',
  // Search
  search: 'ostrelan-mono:search',
  searchRecursive: 'ostrelan-mono:folder-search',
  searchModeSimple: 'ostrelan-mono:name',
  searchModeGlob: 'ostrelan-mono:glob',
  searchModeRegex: 'ostrelan-mono:regex',
  searchGitignore: 'ostrelan-mono:git-alt',
  searchSystem: 'carbon:application',
  caseSensitive: 'ostrelan-mono:case-camel',
  // Saved views and toolbar
  pin: 'ostrelan-mono:pin',
  pinFavorites: 'ostrelan-mono:bookmark',
  unpin: 'ostrelan-mono:unpin',
  unpinFavorites: 'ostrelan-mono:unbookmark',
  returnToPinnedLocation: 'ostrelan-mono:restart',
  filter: 'ostrelan-mono:view-filter',
  explorerViewArrange: 'ostrelan-mono:view-arrange',
  sortFilterGroup: 'ostrelan-mono:filter-sort-alt',
  // Sorting, visibility and properties
  list: 'carbon:list-boxes',
  sort: 'ostrelan-mono:sort',
  sortAsc: 'ostrelan-mono:sort-asc',
  sortDesc: 'ostrelan-mono:sort-desc',
  eye: 'ostrelan-mono:eye',
  eyeAlt: 'ostrelan-mono:eye-alt',
  eyeOff: 'ostrelan-mono:eye-off',
  eyeOutline: 'ostrelan-mono:eye',
  previewModule: 'ostrelan-mono:file-outline',
  fieldShown: 'ostrelan-mono:eye',
  fieldHidden: 'ostrelan-mono:eye-off',
  hidden: 'ostrelan-mono:eye-off',
  visible: 'ostrelan-mono:eye',
  propertyConfiguration: 'ostrelan-mono:properties',
  workspaceProperties: 'ostrelan-mono:properties',
  propertyBrowser: 'ostrelan-mono:properties',
  page: 'ostrelan-mono:pen',
  tableColumn: 'carbon:list',
  nestedWorkspace: 'carbon:folder-tree',
  flatView: 'carbon:down-to-bottom',
  layers: 'mdi:layers-outline',
  // Disclosure
  expand: 'ostrelan-mono:chevron-down',
  collapse: 'ostrelan-mono:chevron-up',
  chevronLeft: 'ostrelan-mono:chevron-left',
  chevronRight: 'ostrelan-mono:chevron-right',
  chevronDown: 'ostrelan-mono:chevron-down',
  chevronUp: 'ostrelan-mono:chevron-up',
  more: 'ostrelan-mono:overflow-horizontal',
  // Header, toolbar and settings
  updates: 'ostrelan-mono:circle-up-arrow',
  settings: 'ostrelan-mono:settings',
  settingsAdjust: 'ostrelan-mono:overflow-horizontal',
  configure: 'ostrelan-mono:sliders',
  toolbar: 'ostrelan-mono:panel-top-alt',
  menu: 'ostrelan-mono:overflow-vertical',
  titleBar: 'ostrelan-mono:panel-top',
  contextMenu: 'ostrelan-mono:menu',
  command: 'ostrelan-mono:command',
  toolbarSeparator: 'carbon:row-collapse',
  toolbarSpacer: 'carbon:fit-to-width',
  toolbarGroup: 'carbon:checkbox-checked',
  appearance: 'ostrelan-mono:theme',
  showColoredGroupBackgrounds: 'ostrelan-mono:paint-roller',
  panelTop: 'ostrelan-mono:panel-top',
  panelLeft: 'ostrelan-mono:panel-left',
  panelLeftOpen: 'ostrelan-mono:panel-left-alt',
  panelRight: 'ostrelan-mono:panel-right',
  panelRightOpen: 'ostrelan-mono:panel-right-alt',
  panelBottom: 'ostrelan-mono:panel-bottom',
  filmstripSide: 'ostrelan-mono:panel-bottom',
  panelNew: 'ostrelan-mono:panel-left-plus',
  slidersAlt: 'ostrelan-mono:sliders-horizontal-alt',
  // Media playback
  play: 'ostrelan-mono:play',
  pause: 'ostrelan-mono:pause',
  stop: 'carbon:stop-filled',
  playSmall: 'ostrelan-mono:play-small-filled',
  pauseSmall: 'ostrelan-mono:pause-small-filled',
  stopSmall: 'ostrelan-mono:stop-small-filled',
  stopwatch: 'ostrelan-mono:stopwatch',
  replay10: 'ostrelan-mono:back-10',
  forward10: 'ostrelan-mono:forward-10',
  skipNext: 'ostrelan-mono:skip-next',
  skipPrevious: 'ostrelan-mono:skip-previous',
  loop: 'ostrelan-mono:loop',
  closedCaption: 'ostrelan-mono:closed-caption',
  volumeUp: 'ostrelan-mono:volume-up',
  volumeOff: 'ostrelan-mono:volume-mute',
  speed: 'ostrelan-mono:speedometer',
  equalizer: 'ostrelan-mono:sliders',
  disc: 'ostrelan-mono:cd',
  eject: 'ostrelan-mono:eject',
  videoFitContain: 'ostrelan-mono:fit-to-screen',
  videoFitCover: 'ostrelan-mono:unfit-to-screen',
  // Preview and full screen
  description: 'ostrelan-mono:file-outline',
  refresh: 'ostrelan-mono:refresh',
  softwareUpdate: 'ostrelan-mono:circle-up-arrow',
  zoomIn: 'ostrelan-mono:zoom-in',
  zoomOut: 'ostrelan-mono:zoom-out',
  zoomFit: 'ostrelan-mono:fit-to-screen',
  zoomReset: 'ostrelan-mono:zoom-reset',
  fullscreen: 'ostrelan-mono:fullscreen',
  newTab: 'ostrelan-mono:tab',
  fullscreenExit: 'ostrelan-mono:not-fullscreen',
  database: 'ostrelan-mono:database',
  // Image editor
  crop: 'ostrelan-mono:crop',
  resize: 'ostrelan-mono:resize',
  cached: 'ostrelan-mono:refresh',
  screenRotation: 'mdi:screen-rotation',
  square: 'carbon:square-outline',
  circle: 'carbon:radio-button',
  arrowTopRight: 'carbon:arrow-up-right',
  lock: 'ostrelan-mono:lock',
  lockOpen: 'ostrelan-mono:unlocked',
  rotateLeft: 'carbon:rotate-counterclockwise-alt',
  rotateRight: 'carbon:rotate-clockwise-alt',
  cropLandscape: 'carbon:document-horizontal',
  cropPortrait: 'carbon:document-vertical',
  redact: 'carbon:rain-drop',
  pixelate: 'mdi:dots-grid',
  focusBox: 'mdi:image-filter-center-focus',
  // Layouts, tabs and windows
  layout: 'ostrelan-mono:workspace',
  tab: 'ostrelan-mono:tab',
  newWindow: 'material-symbols:new-window',
  // Modules and workspaces
  dragHandle: 'ostrelan-mono:overflow-handle',
  propertyReorderHandle: 'ostrelan-mono:overflow-handle',
  optionDragHandle: 'ostrelan-mono:overflow-handle',
  move: 'ostrelan-mono:folder-move',
  workspace: 'ostrelan-mono:zell',
  collection: 'ostrelan-mono:zell',
  workspaceList: 'ostrelan-mono:zell',
  note: 'ostrelan-mono:note',
  workspaceNote: 'ostrelan-mono:zell-note',
  learn: 'ostrelan-mono:graduation-cap',
  markdown: 'ostrelan-mono:file-markdown',
  table: 'ostrelan-mono:table',
  newWorkspace: 'ostrelan-mono:zell-plus',
  editWorkspace: 'ostrelan-mono:zell-pencil',
  refreshWorkspaces: 'ostrelan-mono:zell-sync',
  // Plugins
  puzzle: 'carbon:plug',
  flattenDirectory: 'ostrelan-mono:flatten-directory',
  // Archives
  archive: 'mdi:archive-outline',
  archiveExpand: 'mdi:archive-arrow-up-outline',
  compress: 'ostrelan-mono:folder-archive',
  // Repositories and links
  git: 'ostrelan-mono:git',
  gitBranch: 'mdi:git-branch',
  gitCompare: 'mdi:git-compare',
  package: 'ostrelan-mono:cube',
  symlink: 'ostrelan-mono:link',
  // Ratings, tags, calendar and page layout
  star: 'ostrelan-mono:star',
  tag: 'ostrelan-mono:tag',
  tags: 'ostrelan-mono:tags',
  link: 'ostrelan-mono:link',
  calendar: 'ostrelan-mono:calendar',
  calendarPlus: 'ostrelan-mono:calendar-plus',
  itemSize: 'ostrelan-mono:item-size',
  compactRows: 'ostrelan-mono:compact-rows',
  fullWidth: 'carbon:fit-to-width',
  wrapColumn: 'ostrelan-mono:text-wrap',
  calendarNoDate: 'ostrelan-mono:calendar-no',
  calendarScopeYear: 'ostrelan-mono:calendar-year',
  calendarScopeMonth: 'ostrelan-mono:view-calendar',
  calendarScopeWeek: 'ostrelan-mono:calendar-week',
  calendarScope3Day: 'ostrelan-mono:calendar-three',
  calendarScopeDay: 'ostrelan-mono:calendar-day',
  gridPlus: 'mdi:grid-plus',
  sparkles: 'mdi:sparkles',
  // Status, help and feedback
  loading: 'mdi:loading',
  searchLoading: 'line-md:loading-alt-loop',
  calculationLoading: 'svg-spinners:3-dots-move',
  calculate: 'ostrelan-mono:calculation',
  error: 'mdi:alert-circle',
  warning: 'carbon:warning',
  checkCircle: 'mdi:check-circle',
  help: 'ostrelan-mono:learn',
  webBrowser: 'ostrelan-mono:sphere',
  helpCircle: 'ostrelan-mono:circle-help',
  helpUserDocs: 'carbon:book',
  helpDeveloperDocs: 'carbon:code',
  info: 'ostrelan-mono:circle-info',
  lightbulb: 'mdi:lightbulb-outline',
  // Shared controls
  add: 'ostrelan-mono:plus-medium',
  plus: 'ostrelan-mono:plus-medium',
  close: 'ostrelan-mono:close',
  closeCircle: 'ostrelan-mono:circle-close',
  check: 'ostrelan-mono:check',
  undo: 'ostrelan-mono:undo',
  redo: 'ostrelan-mono:redo',
  revert: 'ostrelan-mono:revert',
  code: 'ostrelan-mono:code',
  formulaCode: 'ostrelan-mono:code',
  formulaGraph: 'carbon:flow',
  // Theme
  themeSystem: 'ostrelan-mono:sun-moon',
  themeLight: 'ostrelan-mono:sun',
  themeDark: 'ostrelan-mono:moon',
} as const);

export const PropertyIcons = Object.freeze({
  // Built-in file columns
  name: 'ostrelan-mono:name',
  size: 'ostrelan-mono:binary',
  dataVolume: 'ostrelan-mono:binary',
  created: 'ostrelan-mono:calendar-plus',
  modified: 'ostrelan-mono:calendar-pencil',
  extension: 'ostrelan-mono:file-configure',
  type: 'ostrelan-mono:kind',
  addProperty: 'ostrelan-mono:properties-plus',
  // Workspace property types
  propertyName: 'ostrelan-mono:name',
  propertyText: 'carbon:text-short-paragraph',
  propertySelect: 'ostrelan-mono:circle-chevron-down',
  propertyMultiSelect: 'ostrelan-mono:multi-select',
  propertyTags: 'ostrelan-mono:tag',
  propertyStatus: 'ostrelan-mono:status',
  propertyRating: 'ostrelan-mono:star',
  propertyUrl: 'ostrelan-mono:link',
  propertyDate: 'ostrelan-mono:calendar',
  propertyCalendar: 'ostrelan-mono:calendar-globe',
  propertyTime: 'ostrelan-mono:clock',
  propertyNumber: 'ostrelan-mono:number',
  propertyBoolean: 'ostrelan-mono:checkbox',
  propertyRelation: 'ostrelan-mono:relation',
  propertyRollup: 'ostrelan-mono:search',
  propertyFormula: 'ostrelan-mono:formula',
  propertyType: 'ostrelan-mono:kind',
  propertyModified: 'ostrelan-mono:calendar-pencil',
  propertyCreated: 'ostrelan-mono:calendar-plus',
  // Base file metadata (duration, bit rate; size and dates above)
  duration: 'ostrelan-mono:clock',
  bitrate: 'carbon:meter',
  // Image metadata
  dimensions: 'ostrelan-mono:dimensions',
  camera: 'ostrelan-mono:camera',
  lens: 'ostrelan-mono:camera-lens',
  exposureTime: 'ostrelan-mono:exposure',
  aperture: 'ostrelan-mono:aperture',
  iso: 'ostrelan-mono:iso',
  focalLength: 'ostrelan-mono:focal-length',
  captured: 'ostrelan-mono:calendar-clock',
  colorType: 'ostrelan-mono:color-type',
  bitDepth: 'ostrelan-mono:bit-depth',
  software: 'ostrelan-mono:cd',
  artist: 'ostrelan-mono:contact',
  description: 'ostrelan-mono:paragraph-medium',
  comment: 'ostrelan-mono:message-content',
  // Audio tags
  audioTitle: 'carbon:music',
  audioArtist: 'carbon:user-speaker',
  albumArtist: 'carbon:user-multiple',
  album: 'carbon:cd-archive',
  year: 'carbon:calendar',
  genre: 'carbon:category',
  trackNumber: 'carbon:list-numbered',
  trackTotal: 'carbon:hashtag',
  discNumber: 'carbon:archive',
  discTotal: 'carbon:layers',
  subtitle: 'carbon:text-subscript',
  setSubtitle: 'carbon:text-indent',
  contentGroup: 'carbon:group-objects',
  composer: 'carbon:pen-fountain',
  conductor: 'carbon:user-role',
  lyricist: 'carbon:pen',
  writer: 'carbon:edit',
  remixer: 'carbon:renew',
  producer: 'carbon:headset',
  arranger: 'carbon:flow-data',
  engineer: 'carbon:settings-adjust',
  performer: 'carbon:user-profile',
  label: 'carbon:bookmark',
  publisher: 'carbon:enterprise',
  isrc: 'carbon:identification',
  catalogNumber: 'carbon:catalog',
  barcode: 'carbon:barcode',
  copyright: 'carbon:copyright',
  audioComment: 'carbon:chat',
  lyrics: 'carbon:document',
  audioLanguage: 'carbon:translate',
  recordingDate: 'carbon:event-schedule',
  releaseDate: 'carbon:calendar-heat-map',
  originalReleaseDate: 'carbon:calendar-add',
  bpm: 'carbon:meter',
  initialKey: 'mdi:music-note',
  mood: 'carbon:face-satisfied',
  mediaType: 'carbon:media-cast',
  work: 'carbon:document-blank',
  movement: 'carbon:music-add',
  movementNumber: 'carbon:list-numbered-rtl',
  movementTotal: 'carbon:list',
  audioEncoder: 'carbon:application',
  encodedBy: 'carbon:user',
  encoderSettings: 'carbon:settings',
  replayGainTrackGain: 'carbon:volume-up',
  replayGainAlbumGain: 'carbon:volume-down',
  replayGainTrackPeak: 'carbon:chart-maximum',
  replayGainAlbumPeak: 'carbon:chart-minimum',
  musicBrainzRecordingId: 'carbon:fingerprint-recognition',
  musicBrainzTrackId: 'carbon:id',
  musicBrainzReleaseId: 'carbon:cd-create-archive',
  musicBrainzReleaseGroupId: 'carbon:folder-shared',
  musicBrainzArtistId: 'carbon:user-avatar',
  musicBrainzReleaseArtistId: 'carbon:user-follow',
  musicBrainzWorkId: 'carbon:document-view',
  sampleRate: 'carbon:signal-strength',
  channels: 'carbon:sound',
  audioBitDepth: 'carbon:data-2',
  overallBitrate: 'carbon:meter-alt',
  // Code metadata
  codeLanguage: 'mdi:code-tags',
  lineCount: 'carbon:list-numbered',
  // Video metadata (dimensions, duration, description and created as above)
  frameRate: 'ostrelan-mono:framerate',
  videoCodec: 'carbon:video-player',
  audioCodec: 'carbon:volume-up',
  videoTitle: 'carbon:text-annotation-toggle',
  encoder: 'ostrelan-mono:encode',
  // Camera-raw metadata
  cameraRawDimensions: 'carbon:fit-to-screen',
  cameraRawCamera: 'carbon:camera',
  cameraRawLens: 'carbon:view',
  cameraRawExposureTime: 'carbon:timer',
  cameraRawAperture: 'mdi:camera-iris',
  cameraRawIso: 'carbon:meter',
  cameraRawFocalLength: 'carbon:arrows-horizontal',
  cameraRawCaptured: 'carbon:calendar',
  whiteBalance: 'carbon:temperature',
  colorTemperature: 'carbon:temperature-hot',
  flash: 'carbon:flash',
  meteringMode: 'carbon:meter-alt',
  exposureProgram: 'carbon:camera-action',
  gpsCoordinates: 'carbon:location',
  cameraRawSoftware: 'carbon:application',
  cameraRawDescription: 'carbon:document',
  // PDF and presentation metadata
  pageCount: 'carbon:document',
  slideCount: 'carbon:presentation-file',
  pdfTitle: 'carbon:text-font',
  author: 'carbon:user',
  pdfVersion: 'carbon:information',
  pdfCreationDate: 'carbon:calendar',
} as const);

/** File-type icons by lower-case extension (without the dot), plus the folder keys. */
export const extensionIcons: Readonly<Record<string, string>> = Object.freeze({
  folder: 'ostrelan-colored:folder',
  folder_front: 'ostrelan-colored:folder-front',
  folder_back: 'ostrelan-colored:folder-back',
  jpg: 'ostrelan-colored:image', jpeg: 'ostrelan-colored:image', png: 'ostrelan-colored:image', gif: 'ostrelan-colored:image', webp: 'ostrelan-colored:image', bmp: 'ostrelan-colored:image', ico: 'ostrelan-colored:image', tiff: 'ostrelan-colored:image', tif: 'ostrelan-colored:image', psd: 'ostrelan-colored:image', icns: 'ostrelan-colored:image', heic: 'ostrelan-colored:image', heif: 'ostrelan-colored:image', 'heif-srgb': 'ostrelan-colored:image', 'heif-avif': 'ostrelan-colored:image', 'heif-avif-srgb': 'ostrelan-colored:image',
  svg: 'ostrelan-colored:svg',
  mp4: 'ostrelan-colored:video', mkv: 'ostrelan-colored:video', avi: 'ostrelan-colored:video', mov: 'ostrelan-colored:video', wmv: 'ostrelan-colored:video', flv: 'ostrelan-colored:video', webm: 'ostrelan-colored:video', m4v: 'ostrelan-colored:video', mpeg: 'ostrelan-colored:video', mpg: 'ostrelan-colored:video', '3gp': 'ostrelan-colored:video',
  mp3: 'ostrelan-colored:music', wav: 'ostrelan-colored:music', flac: 'ostrelan-colored:music', aac: 'ostrelan-colored:music', ogg: 'ostrelan-colored:music', wma: 'ostrelan-colored:music', m4a: 'ostrelan-colored:music', aiff: 'ostrelan-colored:music', opus: 'ostrelan-colored:music', mid: 'ostrelan-colored:music', midi: 'ostrelan-colored:music',
  pdf: 'ostrelan-colored:pdf',
  doc: 'ostrelan-colored:doc', docx: 'ostrelan-colored:doc',
  odt: 'material-symbols:description-rounded', rtf: 'material-symbols:description-rounded', log: 'material-symbols:description-rounded', tmp: 'material-symbols:description-rounded',
  txt: 'ostrelan-colored:file',
  md: 'ostrelan-colored:markdown', markdown: 'ostrelan-colored:markdown', mdc: 'ostrelan-colored:markdown',
  xls: 'ostrelan-colored:spreadsheet', xlsx: 'ostrelan-colored:spreadsheet', csv: 'ostrelan-colored:spreadsheet', ods: 'ostrelan-colored:spreadsheet', tsv: 'ostrelan-colored:spreadsheet',
  ppt: 'ostrelan-colored:presentation', pptx: 'ostrelan-colored:presentation', odp: 'ostrelan-colored:presentation',
  zip: 'ostrelan-colored:archive', rar: 'ostrelan-colored:archive', '7z': 'ostrelan-colored:archive', tar: 'ostrelan-colored:archive', gz: 'ostrelan-colored:archive', bz2: 'ostrelan-colored:archive', xz: 'ostrelan-colored:archive', tgz: 'ostrelan-colored:archive', cab: 'ostrelan-colored:archive',
  iso: 'ostrelan-colored:disc',
  dmg: 'ostrelan-colored:disk',
  js: 'ostrelan-colored:js', mjs: 'ostrelan-colored:js', cjs: 'ostrelan-colored:js', jsx: 'ostrelan-colored:js',
  ts: 'ostrelan-colored:ts', tsx: 'ostrelan-colored:ts',
  mts: 'material-symbols:code-rounded', cts: 'material-symbols:code-rounded', cc: 'material-symbols:code-rounded', hxx: 'material-symbols:code-rounded', rs: 'material-symbols:code-rounded', go: 'material-symbols:code-rounded', java: 'material-symbols:code-rounded', kt: 'material-symbols:code-rounded', kts: 'material-symbols:code-rounded', scala: 'material-symbols:code-rounded', m: 'material-symbols:code-rounded', mm: 'material-symbols:code-rounded', pl: 'material-symbols:code-rounded', r: 'material-symbols:code-rounded', graphql: 'material-symbols:code-rounded', gql: 'material-symbols:code-rounded',
  html: 'ostrelan-colored:html', htm: 'ostrelan-colored:html',
  css: 'ostrelan-colored:css', less: 'ostrelan-colored:css',
  scss: 'ostrelan-colored:sass', sass: 'ostrelan-colored:sass',
  vue: 'ostrelan-colored:vue',
  svelte: 'ostrelan-colored:svelte',
  json: 'ostrelan-colored:json', jsonc: 'ostrelan-colored:json', json5: 'ostrelan-colored:json',
  xml: 'tabler:file-type-xml',
  yaml: 'ostrelan-colored:yaml', yml: 'ostrelan-colored:yaml',
  toml: 'tabler:toml',
  ini: 'ostrelan-colored:file-configure', env: 'ostrelan-colored:file-configure',
  opml: 'ostrelan-colored:rss',
  py: 'ostrelan-colored:python', pyw: 'ostrelan-colored:python', pyx: 'ostrelan-colored:python', pyi: 'ostrelan-colored:python', pyc: 'ostrelan-colored:python', ipynb: 'ostrelan-colored:python',
  c: 'ostrelan-colored:c', h: 'ostrelan-colored:c',
  cpp: 'ostrelan-colored:c-plus-plus', cxx: 'ostrelan-colored:c-plus-plus', hpp: 'ostrelan-colored:c-plus-plus',
  swift: 'ostrelan-colored:swift',
  sh: 'ostrelan-colored:terminal', zsh: 'ostrelan-colored:terminal', fish: 'ostrelan-colored:terminal', bat: 'ostrelan-colored:terminal', cmd: 'ostrelan-colored:terminal',
  bash: 'ostrelan-colored:bash',
  ps1: 'ostrelan-colored:powershell', psm1: 'ostrelan-colored:powershell', psd1: 'ostrelan-colored:powershell',
  php: 'ostrelan-colored:php',
  rb: 'ostrelan-colored:ruby',
  lua: 'ostrelan-colored:lua',
  sql: 'material-symbols:database-rounded',
  dockerfile: 'ostrelan-colored:docker',
  makefile: 'material-symbols:build-rounded', gradle: 'material-symbols:build-rounded',
  cmake: 'ostrelan-colored:cmake',
  lock: 'material-symbols:lock-rounded',
  exe: 'ostrelan-colored:application', msi: 'ostrelan-colored:application',
  app: 'material-symbols:apps-rounded',
  dll: 'material-symbols:extension-rounded', so: 'material-symbols:extension-rounded', dylib: 'material-symbols:extension-rounded',
  pkg: 'ostrelan-colored:box',
  ttf: 'ostrelan-colored:font', otf: 'ostrelan-colored:font', woff: 'ostrelan-colored:font', woff2: 'ostrelan-colored:font', eot: 'ostrelan-colored:font',
  obj: 'ostrelan-colored:3d', fbx: 'ostrelan-colored:3d', stl: 'ostrelan-colored:3d', gltf: 'ostrelan-colored:3d', glb: 'ostrelan-colored:3d', dae: 'ostrelan-colored:3d', '3ds': 'ostrelan-colored:3d',
  blend: 'ostrelan-colored:blender',
  epub: 'ostrelan-colored:book', mobi: 'ostrelan-colored:book', azw: 'ostrelan-colored:book', azw3: 'ostrelan-colored:book',
  db: 'ostrelan-colored:database', sqlite: 'ostrelan-colored:database', sqlite3: 'ostrelan-colored:database', mdb: 'ostrelan-colored:database',
  pem: 'ostrelan-colored:key', key: 'ostrelan-colored:key', p12: 'ostrelan-colored:key', pfx: 'ostrelan-colored:key',
  crt: 'material-symbols:verified-user-rounded', cer: 'material-symbols:verified-user-rounded',
  bak: 'ostrelan-colored:backup',
  torrent: 'lineicons:bittorrent',
  lnk: 'material-symbols:link-rounded', url: 'material-symbols:link-rounded',
});

/** Icons of whole base names (lower case); these win over the extension table. */
export const specialFileIcons: Readonly<Record<string, string>> = Object.freeze({
  '.gitignore': 'tabler:brand-git',
  '.gitattributes': 'tabler:brand-git',
  '.gitmodules': 'tabler:brand-git',
  '.editorconfig': 'material-symbols:settings-rounded',
  '.prettierrc': 'material-symbols:settings-rounded',
  '.eslintrc': 'material-symbols:settings-rounded',
  '.babelrc': 'material-symbols:settings-rounded',
  'dockerfile': 'material-symbols:deployed-code-rounded',
  'docker-compose.yml': 'material-symbols:deployed-code-rounded',
  'docker-compose.yaml': 'material-symbols:deployed-code-rounded',
  'makefile': 'material-symbols:build-rounded',
  'cmakelists.txt': 'material-symbols:build-rounded',
  'package.json': 'material-symbols:data-object-rounded',
  'package-lock.json': 'material-symbols:lock-rounded',
  'yarn.lock': 'material-symbols:lock-rounded',
  'pnpm-lock.yaml': 'material-symbols:lock-rounded',
  'cargo.toml': 'tabler:brand-rust',
  'cargo.lock': 'tabler:brand-rust',
  'readme.md': 'tabler:markdown',
  'readme': 'material-symbols:info-rounded',
  'license': 'material-symbols:gavel-rounded',
  'license.md': 'material-symbols:gavel-rounded',
  'license.txt': 'material-symbols:gavel-rounded',
  'changelog.md': 'ostrelan-colored:changelog',
  'contributing.md': 'material-symbols:group-rounded',
});
