// Which explorer configuration panel of a pane is open (at most one of Sort & filter, Configure view
// and General options; the pane's search panel is closed when one of them opens), the Configure view
// page and the Sort & filter section. Every open and close lets the filter drop its empty sub-groups.

export type SortFilterSection = 'sort' | 'filter' | 'group' | 'boards';
export type ViewConfigurationPage = 'root' | 'properties' | 'property';
export type ExplorerConfigurationPanelId = 'sort-filter' | 'view' | 'general-options';

export interface PanePanelsHost {
  /** Closes the pane's search panel and its sub-toolbar, where the pane has them. */
  closeOtherPanels?(): void;
  pruneEphemeralGroups?(): void;
}

export class PanePanels {
  open: ExplorerConfigurationPanelId | null = $state(null);
  sortFilterSection: SortFilterSection = $state('sort');
  viewConfigurationPage: ViewConfigurationPage = $state('root');
  viewConfigurationProperty: string | null = $state(null);
  readonly #host: PanePanelsHost;

  constructor(host: PanePanelsHost = {}) {
    this.#host = host;
  }

  get sortFilterOpen(): boolean {
    return this.open === 'sort-filter';
  }
  get viewConfigurationOpen(): boolean {
    return this.open === 'view';
  }
  get generalOptionsOpen(): boolean {
    return this.open === 'general-options';
  }

  #show(id: ExplorerConfigurationPanelId): void {
    this.#closeAll();
    this.#host.closeOtherPanels?.();
    this.open = id;
    this.#host.pruneEphemeralGroups?.();
  }

  #closeAll(): void {
    this.open = null;
    this.sortFilterSection = 'sort';
    this.viewConfigurationPage = 'root';
    this.viewConfigurationProperty = null;
  }

  #close(id: ExplorerConfigurationPanelId): void {
    if (this.open !== id) return;
    this.#closeAll();
    this.#host.pruneEphemeralGroups?.();
  }

  // --- Configure view ------------------------------------------------------------------------------

  toggleViewConfigurationPanel(): void {
    if (this.open === 'view') this.#close('view');
    else this.#show('view');
  }
  closeViewConfigurationPanel(): void {
    this.#close('view');
  }
  openPropertiesView(): void {
    this.#show('view');
    this.viewConfigurationPage = 'properties';
  }
  openConfigurePropertyView(propertyId: string): void {
    this.#show('view');
    this.viewConfigurationProperty = propertyId;
    this.viewConfigurationPage = 'property';
  }
  backFromConfigurePropertyView(): void {
    this.viewConfigurationProperty = null;
    this.viewConfigurationPage = 'properties';
  }
  backFromPropertiesView(): void {
    this.viewConfigurationProperty = null;
    this.viewConfigurationPage = 'root';
  }

  // --- General options -----------------------------------------------------------------------------

  toggleGeneralOptionsPanel(): void {
    if (this.open === 'general-options') this.#close('general-options');
    else this.openGeneralOptionsPanel();
  }
  openGeneralOptionsPanel(): void {
    this.#show('general-options');
  }
  closeGeneralOptionsPanel(): void {
    this.#close('general-options');
  }

  // --- Sort & filter -------------------------------------------------------------------------------

  toggleSortFilterPanel(section: SortFilterSection): void {
    if (this.open === 'sort-filter' && this.sortFilterSection === section) this.#close('sort-filter');
    else this.openSortFilterPanel(section);
  }
  toggleSortFilterPanelOpen(): void {
    if (this.open === 'sort-filter') this.#close('sort-filter');
    else this.openSortFilterPanel('sort');
  }
  openSortFilterPanel(section: SortFilterSection = 'sort'): void {
    if (this.open !== 'sort-filter') this.#show('sort-filter');
    this.sortFilterSection = section;
  }
  closeSortFilterPanel(): void {
    this.#close('sort-filter');
  }

  /** Closes whichever is open (a change of folder). */
  closeAll(): void {
    if (this.open === null) return;
    this.#closeAll();
    this.#host.pruneEphemeralGroups?.();
  }
}
