// Loads an npm package of the tests (tests/js/package-lock.json), installed by
// scripts/install-npm-deps.sh with `npm ci`.

export async function npmPackage(name) {
    try {
        return await import(name);
    } catch (error) {
        if (error.code === "ERR_MODULE_NOT_FOUND") {
            throw new Error(`the npm package ${name} is not installed: run scripts/install-npm-deps.sh`, { cause: error });
        }
        throw error;
    }
}
