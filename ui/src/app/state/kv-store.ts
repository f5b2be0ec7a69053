// The interface's key-value store files are the framework's stores.
export { Store as KvStore } from '$framework';
