// A component written without the interface's component model (a plugin's): an object whose `create`
// draws into a host element and returns an instance with `destroy` and an optional `update`. The plugin
// interface declares the same shape for plugin authors (`ExternalComponent` of the plugin host's types).
export interface ExternalComponent {
  create(target: HTMLElement, props: Record<string, unknown>): { destroy(): void; update?(props: Record<string, unknown>): void };
}
